#include "core/lifetime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/executor.hpp"
#include "core/mutex.hpp"

namespace mg {

struct OwnerRegistration::Entry {
  explicit Entry(Owner o) : owner(std::move(o)) {}
  const Owner owner;
  // Held while a hook runs, and by the undoing of the registration: no hook
  // runs once its owner is gone.
  std::mutex calling;
  bool alive = true;  // guarded by `calling`
};

namespace {

using Entry = OwnerRegistration::Entry;

// How often the exit looks whether the threads inside the driver have left.
constexpr std::chrono::milliseconds kDriverPoll{5};

class Registry {
 public:
  static Registry& instance() {
    // Never destroyed: owners may register and go up to the process's end.
    static auto* registry = new Registry();  // NOLINT(cppcoreguidelines-owning-memory)
    return *registry;
  }

  void add(const std::shared_ptr<Entry>& entry) {
    MutexLock lock(mutex_);
    entries_.push_back(entry);
  }

  void remove(const std::shared_ptr<Entry>& entry) {
    MutexLock lock(mutex_);
    std::erase(entries_, entry);
  }

  // The owners in stage order, each stage in the order of registration.
  std::vector<std::shared_ptr<Entry>> in_order() {
    std::vector<std::shared_ptr<Entry>> out;
    {
      MutexLock lock(mutex_);
      out = entries_;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->owner.stage < b->owner.stage; });
    return out;
  }

 private:
  Registry() = default;
  Mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_ MG_GUARDED_BY(mutex_);
};

// Runs `call` with the owner's hooks, unless the owner has gone.
template <class Call>
void with_owner(Entry& entry, Call call) {
  std::lock_guard lock(entry.calling);
  if (entry.alive) call(entry.owner);
}

std::size_t in_driver_of(Entry& entry) {
  std::size_t n = 0;
  with_owner(entry, [&](const Owner& owner) {
    if (owner.in_driver) n = owner.in_driver();
  });
  return n;
}

}  // namespace

OwnerRegistration& OwnerRegistration::operator=(OwnerRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

OwnerRegistration::~OwnerRegistration() { reset(); }

void OwnerRegistration::reset() {
  if (!entry_) return;
  Registry::instance().remove(entry_);
  {
    std::lock_guard lock(entry_->calling);
    entry_->alive = false;
  }
  entry_.reset();
}

OwnerRegistration register_owner(Owner owner) {
  auto entry = std::make_shared<Entry>(std::move(owner));
  Registry::instance().add(entry);
  return OwnerRegistration(std::move(entry));
}

Owner pool_owner(std::string name, EndStage stage, const Executor& pool) {
  return Owner{.name = std::move(name),
               .stage = stage,
               .cancel = {},
               .stop = {},
               .bound = std::chrono::milliseconds(0),
               .in_driver = [&pool] {
                 const std::size_t threads = pool.thread_count();
                 const std::size_t idle = pool.idle_count();
                 return threads > idle ? threads - idle : 0;
               }};
}

std::size_t end_owners(Deadline deadline) {
  const auto owners = Registry::instance().in_order();
  // All are asked first, so that they end side by side.
  for (const auto& entry : owners) {
    with_owner(*entry, [](const Owner& owner) {
      if (owner.cancel) owner.cancel();
    });
  }
  for (const auto& entry : owners) {
    with_owner(*entry, [&](const Owner& owner) {
      if (owner.stop) (void)owner.stop(std::min(deadline, deadline_after(owner.bound)));
    });
  }
  // Then what may still be inside the driver (a call that runs to its time
  // limit, a batch whose reply is awaited) is waited for.
  std::size_t left = threads_in_driver();
  while (left > 0 && steady_now() < deadline) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kDriverPoll, deadline - steady_now()));
    left = threads_in_driver();
  }
  return left;
}

std::size_t threads_in_driver() {
  std::size_t n = 0;
  for (const auto& entry : Registry::instance().in_order()) n += in_driver_of(*entry);
  return n;
}

std::vector<std::string> owners_in_driver() {
  std::vector<std::string> names;
  for (const auto& entry : Registry::instance().in_order()) {
    if (in_driver_of(*entry) > 0) names.push_back(entry->owner.name);
  }
  return names;
}

void end_process_if_driver_busy(int status) {
  if (threads_in_driver() == 0) return;
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace mg
