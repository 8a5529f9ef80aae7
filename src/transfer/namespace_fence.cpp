#include "transfer/namespace_fence.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <utility>

#include "core/thread_name.hpp"
#include "state/job_runner.hpp"

namespace mg::transfer {
namespace {

// By namespace alone: two connection strings may name one server (an
// alias, a relay), so a fence may hold a job on another server's
// collection of the same name for its bound; never the reverse.
std::string fence_key(const std::string& db, const std::string& coll) { return db + "." + coll; }

struct Kept {
  std::vector<OwnedThread> threads;
  std::shared_ptr<FencedWork> work;
  std::string fence;  // empty: none, or lifted
  Deadline close_at;
  Deadline lift_at = no_deadline();
  bool closed = false;

  bool ended() const {
    return std::all_of(threads.begin(), threads.end(), [](const OwnedThread& t) { return t.ended(); });
  }
};

class Keeper;
// The keeper once made; never destroyed.
std::atomic<Keeper*> keeper_started{nullptr};

// The keeper of left work: one thread, started with the first hand-over,
// that joins what has ended, closes what has run past its bound and lifts
// the fences. Never destroyed: threads that end at any time, exit included,
// tell it so.
class Keeper {
 public:
  static Keeper& instance() {
    static Keeper* keeper = new Keeper();  // NOLINT(cppcoreguidelines-owning-memory): lives to the process's end
    return *keeper;
  }
  static Keeper* if_started() { return keeper_started.load(std::memory_order_acquire); }

  void keep(Kept kept) {
    {
      MutexLock lock(mutex_);
      kept_.push_back(std::move(kept));
      ++generation_;
    }
    changed_.notify_all();
  }

  // A thread has ended.
  void poke() {
    {
      MutexLock lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  bool fenced(const std::string& key) MG_REQUIRES(mutex_) {
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.fence == key; });
  }

  Status wait_fence(const std::string& key, const CancelToken& token, const std::function<void()>& waiting) {
    {
      MutexLock lock(mutex_);
      if (!fenced(key)) return {};
    }
    if (waiting) waiting();
    MutexLock lock(mutex_);
    // The keeper lifts every fence within its bound.
    if (wait_until(changed_, mutex_, token, no_deadline(), [&]() MG_REQUIRES(mutex_) { return !fenced(key); }) !=
        WaitResult::ready) {
      return fail(state::job_cancelled());
    }
    return {};
  }

  std::size_t left() {
    MutexLock lock(mutex_);
    return running();
  }

  std::size_t wait_all(Deadline deadline) {
    MutexLock lock(mutex_);
    // Work wholly sent runs on the server whatever the client does: waited
    // for, the program ends once it has landed, and none of it lands after
    // a later run of the program has started on the collection.
    const Deadline close_at = deadline == no_deadline() ? deadline : deadline - kExitCloseMargin;
    if (wait_until(changed_, mutex_, std::stop_token(), close_at,
                   [&]() MG_REQUIRES(mutex_) { return running() == 0; }) == WaitResult::ready) {
      return 0;
    }
    // What is still unanswered is closed, so that its threads end in time
    // to be joined; its outcome stays unknown.
    std::vector<std::shared_ptr<FencedWork>> to_close;
    const Deadline now = steady_now();
    for (Kept& k : kept_) {
      if (k.closed || !k.work) continue;
      k.closed = true;
      k.lift_at = now + kClosedWait;
      to_close.push_back(k.work);
    }
    // The keeper's next look follows the new lift times.
    ++generation_;
    changed_.notify_all();
    lock.unlock();
    for (const auto& work : to_close) work->close();
    lock.lock();
    (void)wait_until(changed_, mutex_, std::stop_token(), deadline,
                     [&]() MG_REQUIRES(mutex_) { return running() == 0; });
    return running();
  }

 private:
  Keeper() {
    thread_ = std::thread([this] {
      set_current_thread_name("mg-left-work");
      run();
    });
    keeper_started.store(this, std::memory_order_release);
    set_thread_end_hook([] { Keeper::if_started()->poke(); });
  }

  std::size_t running() MG_REQUIRES(mutex_) {
    std::size_t n = joining_;
    for (const Kept& k : kept_) n += k.threads.size();
    return n;
  }

  // Takes out the work that has ended, marks what is due to be closed and
  // lifts the fences whose wait after the close has passed; returns when
  // to look again.
  Deadline sweep(std::vector<Kept>& ended, std::vector<std::shared_ptr<FencedWork>>& to_close) MG_REQUIRES(mutex_) {
    const Deadline now = steady_now();
    Deadline next = no_deadline();
    bool lifted = false;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->ended()) {
        ended.push_back(std::move(*it));
        it = kept_.erase(it);
        continue;
      }
      if (!it->closed && now >= it->close_at) {
        it->closed = true;
        it->lift_at = now + kClosedWait;
        if (it->work) to_close.push_back(it->work);
      }
      if (it->closed && !it->fence.empty() && now >= it->lift_at) {
        it->fence.clear();
        lifted = true;
      }
      if (!it->closed) {
        next = std::min(next, it->close_at);
      } else if (!it->fence.empty()) {
        next = std::min(next, it->lift_at);
      }
      ++it;
    }
    for (const Kept& k : ended) joining_ += k.threads.size();
    if (lifted) changed_.notify_all();
    return next;
  }

  void run() {
    std::uint64_t seen = 0;
    for (;;) {
      std::vector<Kept> ended;
      std::vector<std::shared_ptr<FencedWork>> to_close;
      {
        MutexLock lock(mutex_);
        const Deadline next = sweep(ended, to_close);
        if (ended.empty() && to_close.empty()) {
          seen = generation_;
          (void)wait_until(changed_, mutex_, std::stop_token(), next,
                           [&]() MG_REQUIRES(mutex_) { return generation_ != seen; });
          continue;
        }
      }
      for (const auto& work : to_close) work->close();
      std::size_t joined = 0;
      for (Kept& k : ended) {
        for (OwnedThread& t : k.threads) {
          t.join();
          ++joined;
        }
      }
      {
        MutexLock lock(mutex_);
        joining_ -= joined;
      }
      // Fences lifted, threads joined.
      changed_.notify_all();
    }
  }

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Kept> kept_ MG_GUARDED_BY(mutex_);
  std::size_t joining_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ MG_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

}  // namespace

void hand_over(LeftWork left) {
  std::erase_if(left.threads, [](const OwnedThread& t) { return !t.joinable(); });
  if (left.threads.empty()) return;
  Kept kept;
  kept.threads = std::move(left.threads);
  kept.work = std::move(left.work);
  if (!left.coll.empty()) kept.fence = fence_key(left.db, left.coll);
  kept.close_at = deadline_after(left.bound);
  Keeper::instance().keep(std::move(kept));
}

void hand_over(OwnedThread thread) {
  LeftWork left;
  left.threads.push_back(std::move(thread));
  hand_over(std::move(left));
}

Status wait_for_fences(const std::string& db, const std::string& coll, const CancelToken& token,
                       const std::function<void()>& waiting) {
  Keeper* keeper = Keeper::if_started();
  if (keeper == nullptr) return {};
  return keeper->wait_fence(fence_key(db, coll), token, waiting);
}

std::size_t left_threads() {
  Keeper* keeper = Keeper::if_started();
  return keeper == nullptr ? 0 : keeper->left();
}

std::size_t wait_for_left_work(Deadline deadline) {
  Keeper* keeper = Keeper::if_started();
  return keeper == nullptr ? 0 : keeper->wait_all(deadline);
}

void end_process_if_work_left(int status) {
  if (left_threads() == 0) return;
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace mg::transfer
