#include "transfer/namespace_fence.hpp"

#include <map>
#include <vector>

#include "state/job_runner.hpp"

namespace mg::transfer {
namespace {

struct Held {
  std::shared_ptr<FencedWork> work;
  Deadline until;
};

// How long closed work is waited for once its bound has passed.
constexpr std::chrono::seconds kClosedWait{5};

class Fences {
 public:
  static Fences& instance() {
    static Fences fences;
    return fences;
  }
  void hold(const std::string& key, std::shared_ptr<FencedWork> work) {
    MutexLock lock(mutex_);
    held_[key].push_back(Held{std::move(work), deadline_after(kFenceBound)});
  }
  std::vector<Held> held(const std::string& key) {
    MutexLock lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end()) return {};
    return it->second;
  }
  void release(const std::string& key, const std::shared_ptr<FencedWork>& work) {
    MutexLock lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end()) return;
    std::erase_if(it->second, [&](const Held& h) { return h.work == work; });
    if (it->second.empty()) held_.erase(it);
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::vector<Held>> held_ MG_GUARDED_BY(mutex_);
};

// By namespace alone: two connection strings may name one server (an
// alias, a relay), so a fence may hold a job on another server's
// collection of the same name for its bound; never the reverse.
std::string fence_key(const std::string& db, const std::string& coll) { return db + "." + coll; }

}  // namespace

void hold_fence(const std::string& db, const std::string& coll, std::shared_ptr<FencedWork> work) {
  Fences::instance().hold(fence_key(db, coll), std::move(work));
}

Status wait_for_fences(const std::string& db, const std::string& coll, const CancelToken& token,
                       const std::function<void()>& waiting) {
  const std::string key = fence_key(db, coll);
  bool told = false;
  for (const Held& held : Fences::instance().held(key)) {
    WaitResult waited = held.work->wait_ended(CancelToken(), std::chrono::steady_clock::now());
    if (waited != WaitResult::ready) {
      if (!told && waiting) waiting();
      told = true;
      waited = held.work->wait_ended(token, held.until);
    }
    if (waited == WaitResult::cancelled) return fail(state::job_cancelled());
    if (waited == WaitResult::timed_out) {
      // The bound has passed: what is still on its way is ended, and its
      // outcome stays unknown.
      held.work->close();
      if (held.work->wait_ended(token, deadline_after(kClosedWait)) == WaitResult::cancelled) {
        return fail(state::job_cancelled());
      }
    }
    Fences::instance().release(key, held.work);
  }
  return {};
}

void WorkEnd::end() {
  {
    MutexLock lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool WorkEnd::ended() const {
  MutexLock lock(mutex_);
  return ended_;
}

WaitResult WorkEnd::wait(const CancelToken& token, Deadline deadline) {
  MutexLock lock(mutex_);
  return wait_until(changed_, mutex_, token, deadline, [&]() MG_REQUIRES(mutex_) { return ended_; });
}

}  // namespace mg::transfer
