#include "mongo/write_fence.hpp"

#include <algorithm>
#include <list>
#include <optional>
#include <utility>

#include "core/executor.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"

namespace mg::mongo {
namespace {

struct Held {
  const std::uint64_t* id;
  FencedNamespace fenced;
  // Set for a write in flight: whose it is.
  std::optional<WriteCaller> write;
  // Its outcome is unknown for good: held until the program ends.
  bool left = false;

  // Whether it holds other writers back: a write in flight only once its
  // caller has stopped waiting for it.
  bool fences() const {
    if (!write || left) return true;
    return write->caller.is_cancelled() || (write->closed && write->closed->load(std::memory_order_acquire));
  }
  // A writer's own writes never hold it back.
  bool mine(const CancelToken* writer) const { return writer != nullptr && write && write->caller == *writer; }
};

// A writer's fence covers a hold when they meet: the same collection, or
// either side names the whole database.
bool covers(const FencedNamespace& f, std::string_view db, std::string_view coll) {
  return f.db == db && (coll.empty() || f.coll.empty() || f.coll == coll);
}

// The error of a job's wait that its caller ended.
AppError cancelled() { return AppError("job.cancelled"); }

struct Waiting {
  FenceWait wait;
  bool cancelled = false;
};

using Watcher = std::function<void(const FenceWait&)>;

struct Watching {
  const std::uint64_t* id;
  std::shared_ptr<const Watcher> watcher;
};

class Fences {
 public:
  static Fences& instance() {
    // Never destroyed: holds may be let go up to the process's end.
    static auto* fences = new Fences();  // NOLINT(cppcoreguidelines-owning-memory)
    return *fences;
  }

  std::shared_ptr<const std::uint64_t> add(FencedNamespace fenced, std::optional<WriteCaller> write) {
    MutexLock lock(mutex_);
    auto id = std::make_shared<const std::uint64_t>(++next_);
    held_.push_back(Held{id.get(), std::move(fenced), std::move(write), false});
    return id;
  }

  void remove(const std::uint64_t* id) {
    {
      MutexLock lock(mutex_);
      held_.remove_if([&](const Held& h) { return h.id == id; });
    }
    changed_.notify_all();
  }

  void leave(const std::uint64_t* id) {
    {
      MutexLock lock(mutex_);
      for (Held& h : held_) {
        if (h.id != id) continue;
        h.left = true;
        // The registry keeps it by an id no hold knows.
        h.id = nullptr;
      }
    }
    changed_.notify_all();
  }

  std::optional<FencedNamespace> find(std::string_view db, std::string_view coll) {
    MutexLock lock(mutex_);
    return find_locked(db, coll, nullptr);
  }

  Status wait(std::string_view db, std::string_view coll, Writer writer, const CancelToken& token) {
    std::list<Waiting>::iterator mine;
    FenceWait started;
    {
      MutexLock lock(mutex_);
      std::optional<FencedNamespace> found = find_locked(db, coll, &token);
      if (!found) return {};
      started = FenceWait{"fence-wait-" + std::to_string(++next_wait_), std::move(*found), writer, false};
      mine = waiting_.insert(waiting_.end(), Waiting{started, false});
    }
    tell(started);
    // A share task waiting here holds no place of its caller's share.
    std::optional<ShareStepAside> aside(std::in_place);
    MutexLock lock(mutex_);
    // A write in flight whose caller stops waiting for it meanwhile is
    // seen when the fence waited for lifts.
    const WaitResult result = wait_until(changed_, mutex_, token, no_deadline(), [&]() MG_REQUIRES(mutex_) {
      return mine->cancelled || !find_locked(db, coll, &token);
    });
    // A wait the user cancelled writes nothing, even when the fence lifted
    // at the same time.
    const bool cancelled_by_user = result == WaitResult::ready && mine->cancelled;
    FenceWait ended = std::move(mine->wait);
    ended.ended = true;
    waiting_.erase(mine);
    lock.unlock();
    aside.reset();
    tell(ended);
    if (result == WaitResult::cancelled) return fail(cancelled());
    if (cancelled_by_user) {
      return fail(AppError("docs.fenceWaitCancelled")
                      .with_param("ns", ended.fence.ns())
                      .with_param("what", std::string(writer_name(ended.fence.what))));
    }
    return {};
  }

  bool cancel(std::string_view wait_id) {
    bool found = false;
    {
      MutexLock lock(mutex_);
      for (Waiting& w : waiting_) {
        if (w.wait.wait_id != wait_id || w.cancelled) continue;
        w.cancelled = true;
        found = true;
      }
    }
    if (found) changed_.notify_all();
    return found;
  }

  std::vector<FenceWait> waits() {
    MutexLock lock(mutex_);
    std::vector<FenceWait> out;
    for (const Waiting& w : waiting_) out.push_back(w.wait);
    return out;
  }

  std::shared_ptr<const std::uint64_t> watch(Watcher watcher) {
    MutexLock lock(mutex_);
    auto id = std::make_shared<const std::uint64_t>(++next_);
    watching_.push_back(Watching{id.get(), std::make_shared<const Watcher>(std::move(watcher))});
    return id;
  }

  void unwatch(const std::uint64_t* id) {
    MutexLock lock(mutex_);
    std::erase_if(watching_, [&](const Watching& w) { return w.id == id; });
  }

  std::vector<FencedNamespace> all() {
    MutexLock lock(mutex_);
    std::vector<FencedNamespace> out;
    for (const Held& h : held_) out.push_back(h.fenced);
    return out;
  }

 private:
  Fences() = default;

  std::optional<FencedNamespace> find_locked(std::string_view db, std::string_view coll, const CancelToken* writer)
      MG_REQUIRES(mutex_) {
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const Held& h) { return covers(h.fenced, db, coll) && !h.mine(writer) && h.fences(); });
    if (it == held_.end()) return std::nullopt;
    return it->fenced;
  }

  // Calls the watchers, outside the lock: one may emit an event.
  void tell(const FenceWait& wait) {
    std::vector<std::shared_ptr<const Watcher>> watchers;
    {
      MutexLock lock(mutex_);
      for (const Watching& w : watching_) watchers.push_back(w.watcher);
    }
    for (const auto& watcher : watchers) (*watcher)(wait);
  }

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Held> held_ MG_GUARDED_BY(mutex_);
  std::list<Waiting> waiting_ MG_GUARDED_BY(mutex_);
  std::vector<Watching> watching_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_wait_ MG_GUARDED_BY(mutex_) = 0;
};

}  // namespace

FenceHold& FenceHold::operator=(FenceHold&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::move(other.id_);
  }
  return *this;
}

FenceHold::~FenceHold() { release(); }

void FenceHold::release() {
  if (!id_) return;
  Fences::instance().remove(id_.get());
  id_.reset();
}

void FenceHold::leave() {
  if (!id_) return;
  Fences::instance().leave(id_.get());
  id_.reset();
}

FenceHold hold_fence(FencedNamespace fenced) {
  return FenceHold(Fences::instance().add(std::move(fenced), std::nullopt));
}

FenceHold hold_write(FencedNamespace fenced, WriteCaller caller) {
  return FenceHold(Fences::instance().add(std::move(fenced), std::move(caller)));
}

bool is_fenced(std::string_view db, std::string_view coll) { return Fences::instance().find(db, coll).has_value(); }

Status wait_for_fence(std::string_view db, std::string_view coll, Writer writer, const CancelToken& token) {
  return Fences::instance().wait(db, coll, writer, token);
}

bool cancel_fence_wait(std::string_view wait_id) { return Fences::instance().cancel(wait_id); }

std::vector<FenceWait> fence_waits() { return Fences::instance().waits(); }

FenceWatch& FenceWatch::operator=(FenceWatch&& other) noexcept {
  if (this != &other) {
    stop();
    id_ = std::move(other.id_);
  }
  return *this;
}

FenceWatch::~FenceWatch() { stop(); }

void FenceWatch::stop() {
  if (!id_) return;
  Fences::instance().unwatch(id_.get());
  id_.reset();
}

FenceWatch watch_fence_waits(std::function<void(const FenceWait&)> watcher) {
  return FenceWatch(Fences::instance().watch(std::move(watcher)));
}

std::vector<FencedNamespace> fenced_namespaces() { return Fences::instance().all(); }

}  // namespace mg::mongo
