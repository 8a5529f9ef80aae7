#include "transfer/namespace_fence.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <utility>

#include "core/lifetime.hpp"

namespace mg::transfer {
namespace {

struct Kept {
  std::vector<OwnedThread> threads;
  std::shared_ptr<FencedWork> work;
  // What it may still write (its writes hold their fences at the driver's
  // gate until answered); an empty `db` for work that writes nothing.
  state::FencedNamespace fenced;
  // How long work without a fence may run, and when it is closed then, on
  // the keeper's clock.
  std::chrono::milliseconds bound{0};
  Deadline close_at = no_deadline();
  bool closed = false;

  bool ended() const {
    return std::all_of(threads.begin(), threads.end(), [](const OwnedThread& t) { return t.ended(); });
  }
};

class Keeper;
// The keeper once made; never destroyed.
std::atomic<Keeper*> keeper_started{nullptr};

// The keeper of left work: one thread that joins what has ended and closes
// unfenced work that has run past its bound (the fences of work that writes
// are held by its writes at the driver's gate, not here). Its thread is made
// before it is needed (start_keeper(), which the program calls at start), at
// the latest by the first hand-over. Never destroyed: threads that end at
// any time, exit included, tell it so. The bounds are kept on the clock of
// the last KeeperClock alive; its thread sleeps on that clock while a bound
// is pending, and on its own condition otherwise.
class Keeper {
 public:
  static Keeper& instance() {
    static Keeper* keeper = new Keeper();  // NOLINT(cppcoreguidelines-owning-memory): lives to the process's end
    return *keeper;
  }
  static Keeper* if_started() { return keeper_started.load(std::memory_order_acquire); }

  // Makes the keeper's thread unless it has one; "noThread" when the
  // system makes none.
  Status start_thread() {
    MutexLock lock(start_mutex_);
    if (thread_.joinable()) return {};
    thread_ = TRY(OwnedThread::start("mg-left-work", [this] { run(); }));
    return {};
  }

  void keep(Kept kept) {
    {
      MutexLock lock(mutex_);
      if (kept.fenced.db.empty()) kept.close_at = clock_->now() + kept.bound;
      kept_.push_back(std::move(kept));
      wake();
    }
    changed_.notify_all();
  }

  // A thread has ended.
  void poke() {
    {
      MutexLock lock(mutex_);
      wake();
    }
    changed_.notify_all();
  }

  // The bounds go on `clock` until remove_clock(id).
  std::uint64_t add_clock(std::shared_ptr<const Clock> clock) {
    std::shared_ptr<const Clock> before;
    std::uint64_t id = 0;
    {
      MutexLock lock(mutex_);
      id = next_clock_++;
      clocks_.emplace(id, std::move(clock));
      before = use_clock(clocks_.rbegin()->second);
    }
    changed_.notify_all();
    return id;
  }

  void remove_clock(std::uint64_t id) {
    std::shared_ptr<const Clock> before;
    {
      MutexLock lock(mutex_);
      clocks_.erase(id);
      before = use_clock(clocks_.empty() ? real_clock() : clocks_.rbegin()->second);
    }
    changed_.notify_all();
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
    // to be joined; its outcome stays unknown, and what it fenced is kept
    // for the exit to write down.
    std::vector<std::shared_ptr<FencedWork>> to_close;
    for (Kept& k : kept_) {
      if (!k.fenced.db.empty() && !k.ended()) unanswered_.push_back(k.fenced);
      if (k.closed || !k.work) continue;
      k.closed = true;
      to_close.push_back(k.work);
    }
    lock.unlock();
    for (const auto& work : to_close) work->close();
    lock.lock();
    (void)wait_until(changed_, mutex_, std::stop_token(), deadline,
                     [&]() MG_REQUIRES(mutex_) { return running() == 0; });
    return running();
  }

  std::vector<state::FencedNamespace> unanswered() {
    MutexLock lock(mutex_);
    return unanswered_;
  }

 private:
  Keeper() {
    // The exit waits for the threads handed over: they may be inside the
    // driver.
    registration_ = register_owner(Owner{.name = "left work",
                                         .stage = EndStage::left_work,
                                         .cancel = {},
                                         .stop = [](Deadline deadline) { return wait_for_left_work(deadline) == 0; },
                                         .bound = kExitWait,
                                         .in_driver = [] { return left_threads(); }});
    keeper_started.store(this, std::memory_order_release);
    set_thread_end_hook([] { Keeper::if_started()->poke(); });
  }

  // Marks a change for the thread, whether it waits on its condition or
  // sleeps on the clock.
  void wake() MG_REQUIRES(mutex_) {
    ++generation_;
    sleep_.cancel();
  }

  // Keeps the bounds on `clock` from now; work already kept gets its whole
  // bound again on it. Returns the clock used before, for the caller to let
  // go of outside the lock.
  std::shared_ptr<const Clock> use_clock(std::shared_ptr<const Clock> clock) MG_REQUIRES(mutex_) {
    if (clock == clock_) return nullptr;
    std::shared_ptr<const Clock> before = std::exchange(clock_, std::move(clock));
    const Deadline now = clock_->now();
    for (Kept& k : kept_) {
      if (k.fenced.db.empty() && !k.closed) k.close_at = now + k.bound;
    }
    wake();
    return before;
  }

  std::size_t running() MG_REQUIRES(mutex_) {
    std::size_t n = joining_;
    for (const Kept& k : kept_) n += k.threads.size();
    return n;
  }

  // Takes out the work that has ended and marks the unfenced work that is
  // due to be closed; returns when to look again.
  Deadline sweep(std::vector<Kept>& ended, std::vector<std::shared_ptr<FencedWork>>& to_close) MG_REQUIRES(mutex_) {
    const Deadline now = clock_->now();
    Deadline next = no_deadline();
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->ended()) {
        ended.push_back(std::move(*it));
        it = kept_.erase(it);
        continue;
      }
      if (!it->closed && now >= it->close_at) {
        it->closed = true;
        if (it->work) to_close.push_back(it->work);
      }
      if (!it->closed) next = std::min(next, it->close_at);
      ++it;
    }
    for (const Kept& k : ended) joining_ += k.threads.size();
    return next;
  }

  void run() {
    for (;;) {
      std::vector<Kept> ended;
      std::vector<std::shared_ptr<FencedWork>> to_close;
      std::shared_ptr<const Clock> clock;
      CancelToken woken;
      Deadline next = no_deadline();
      {
        MutexLock lock(mutex_);
        next = sweep(ended, to_close);
        if (ended.empty() && to_close.empty()) {
          if (next == no_deadline()) {
            const std::uint64_t seen = generation_;
            (void)wait_until(changed_, mutex_, std::stop_token(), no_deadline(),
                             [&]() MG_REQUIRES(mutex_) { return generation_ != seen; });
            continue;
          }
          // A bound is pending: sleep on the clock until it comes or a
          // change wakes the thread (wake() cancels the token).
          sleep_ = CancelToken();
          woken = sleep_;
          clock = clock_;
        }
      }
      if (clock) {
        (void)clock->sleep_until(next, woken);
        continue;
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
      // Threads joined.
      changed_.notify_all();
    }
  }

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Kept> kept_ MG_GUARDED_BY(mutex_);
  std::size_t joining_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ MG_GUARDED_BY(mutex_) = 0;
  std::vector<state::FencedNamespace> unanswered_ MG_GUARDED_BY(mutex_);
  // The clocks of the KeeperClocks alive, in the order they were made.
  std::map<std::uint64_t, std::shared_ptr<const Clock>> clocks_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_clock_ MG_GUARDED_BY(mutex_) = 0;
  // The last of them; the machine's while there is none.
  std::shared_ptr<const Clock> clock_ MG_GUARDED_BY(mutex_) = real_clock();
  // Cancelled to end the thread's sleep on the clock.
  CancelToken sleep_ MG_GUARDED_BY(mutex_);
  Mutex start_mutex_;
  // Runs to the process's end: never joined.
  OwnedThread thread_ MG_GUARDED_BY(start_mutex_);
  OwnerRegistration registration_;
};

}  // namespace

void hand_over(LeftWork left) {
  std::erase_if(left.threads, [](const OwnedThread& t) { return !t.joinable(); });
  if (left.threads.empty()) return;
  Kept kept;
  kept.threads = std::move(left.threads);
  kept.work = std::move(left.work);
  if (!left.db.empty()) {
    kept.fenced = state::FencedNamespace{std::move(left.db), std::move(left.coll), left.as.what, left.documents};
  } else {
    kept.bound = left.bound;
  }
  Keeper& keeper = Keeper::instance();
  if (!keeper.start_thread()) {
    // No keeper to hand it to, and none to be had: the work is waited for
    // here rather than let go.
    for (OwnedThread& t : kept.threads) t.join();
    return;
  }
  keeper.keep(std::move(kept));
}

Status start_keeper() { return Keeper::instance().start_thread(); }

KeeperClock::KeeperClock(std::shared_ptr<const Clock> clock) : id_(Keeper::instance().add_clock(std::move(clock))) {}

KeeperClock::~KeeperClock() { Keeper::instance().remove_clock(id_); }

void hand_over(OwnedThread thread) {
  LeftWork left;
  left.threads.push_back(std::move(thread));
  hand_over(std::move(left));
}

Status wait_for_fences(state::WriteFences& fences, const std::string& db, const std::string& coll, state::Writer writer,
                       const CancelToken& token, const std::function<void()>& waiting) {
  if (waiting && fences.is_fenced(db, coll)) waiting();
  return fences.wait_for_fence(db, coll, writer, token);
}

std::size_t left_threads() {
  Keeper* keeper = Keeper::if_started();
  return keeper == nullptr ? 0 : keeper->left();
}

std::size_t wait_for_left_work(Deadline deadline) {
  Keeper* keeper = Keeper::if_started();
  return keeper == nullptr ? 0 : keeper->wait_all(deadline);
}

std::vector<state::FencedNamespace> unanswered_at_exit() {
  Keeper* keeper = Keeper::if_started();
  return keeper == nullptr ? std::vector<state::FencedNamespace>{} : keeper->unanswered();
}

}  // namespace mg::transfer
