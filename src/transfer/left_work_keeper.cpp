#include "transfer/left_work_keeper.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

namespace mg::transfer {

// What the keeper holds of one hand-over.
struct LeftWorkKeeper::Kept {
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
  // Waits for its threads here, for want of a keeper.
  void join() {
    for (OwnedThread& t : threads) t.join();
  }
};

// The keeper's state and its thread's loop. Its thread sleeps on the
// keeper's clock while a bound is pending, and on its own condition
// otherwise; an owned thread's end anywhere in the process wakes it (see
// live_keepers).
class LeftWorkKeeper::Core {
 public:
  explicit Core(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

  // Makes the keeper's thread unless it has one or is stopping; "noThread"
  // when the system makes none.
  Status start_thread() {
    MutexLock lock(start_mutex_);
    if (thread_.joinable()) return {};
    {
      MutexLock state(mutex_);
      if (stopping_) return fail(AppError("noThread").with_detail("the keeper of left work has ended"));
    }
    thread_ = TRY(OwnedThread::start("mg-left-work", [this] { run(); }));
    return {};
  }

  // Keeps `kept`; false when the keeper has stopped (its thread is gone).
  bool keep(Kept& kept) {
    {
      MutexLock lock(mutex_);
      if (stopping_) return false;
      if (kept.fenced.db.empty()) kept.close_at = clock_->now() + kept.bound;
      kept_.push_back(std::move(kept));
      wake();
    }
    changed_.notify_all();
    return true;
  }

  // A thread has ended.
  void poke() {
    {
      MutexLock lock(mutex_);
      wake();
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
    // to be joined; its outcome stays unknown, and its writes keep their
    // fences at the driver's gate for the exit to write down.
    std::vector<std::shared_ptr<FencedWork>> to_close;
    for (Kept& k : kept_) {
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

  // Ends the thread and joins it; what is kept then is returned for the
  // caller to join, and nothing is kept from now on.
  std::list<Kept> stop() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      wake();
    }
    changed_.notify_all();
    {
      MutexLock lock(start_mutex_);
      if (thread_.joinable()) thread_.join();
    }
    MutexLock lock(mutex_);
    return std::exchange(kept_, {});
  }

 private:
  // Marks a change for the thread, whether it waits on its condition or
  // sleeps on the clock.
  void wake() MG_REQUIRES(mutex_) {
    ++generation_;
    sleep_.cancel();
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
      CancelToken woken;
      Deadline next = no_deadline();
      bool sleep = false;
      {
        MutexLock lock(mutex_);
        if (stopping_) return;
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
          sleep = true;
        }
      }
      if (sleep) {
        (void)clock_->sleep_until(next, woken);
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

  const std::shared_ptr<const Clock> clock_;
  Mutex mutex_;
  CondVarAny changed_;
  std::list<Kept> kept_ MG_GUARDED_BY(mutex_);
  std::size_t joining_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ MG_GUARDED_BY(mutex_) = 0;
  bool stopping_ MG_GUARDED_BY(mutex_) = false;
  // Cancelled to end the thread's sleep on the clock.
  CancelToken sleep_ MG_GUARDED_BY(mutex_);
  Mutex start_mutex_;
  OwnedThread thread_ MG_GUARDED_BY(start_mutex_);
};

namespace {

// The keepers alive in the process. An owned thread's end is told to the
// process once (core/owned_thread's end hook), not to the keeper that holds
// it: every keeper alive looks again. Only the list is the process's; each
// keeper belongs to its application.
class LiveKeepers;
LiveKeepers& live_keepers();

class LiveKeepers {
 public:
  void add(LeftWorkKeeper::Core* core) {
    {
      MutexLock lock(mutex_);
      cores_.push_back(core);
    }
    std::call_once(hooked_, [] { set_thread_end_hook([] { live_keepers().poke_all(); }); });
  }
  // After this no end is told to `core`: a telling under way is waited for.
  void remove(LeftWorkKeeper::Core* core) {
    MutexLock lock(mutex_);
    std::erase(cores_, core);
  }
  void poke_all() {
    MutexLock lock(mutex_);
    for (LeftWorkKeeper::Core* core : cores_) core->poke();
  }

 private:
  Mutex mutex_;
  std::vector<LeftWorkKeeper::Core*> cores_ MG_GUARDED_BY(mutex_);
  std::once_flag hooked_;
};

LiveKeepers& live_keepers() {
  // Threads end at any time, the process's exit included: never destroyed.
  static LiveKeepers* keepers = new LiveKeepers();  // NOLINT(cppcoreguidelines-owning-memory)
  return *keepers;
}

}  // namespace

LeftWorkKeeper::LeftWorkKeeper(std::shared_ptr<const Clock> clock) : core_(std::make_unique<Core>(std::move(clock))) {
  live_keepers().add(core_.get());
}

LeftWorkKeeper::~LeftWorkKeeper() { close(); }

void LeftWorkKeeper::close() {
  (void)end(deadline_after(kExitWait));
  std::list<Kept> still = core_->stop();
  live_keepers().remove(core_.get());
  for (Kept& k : still) k.join();
}

Status LeftWorkKeeper::start() { return core_->start_thread(); }

void LeftWorkKeeper::hand_over(LeftWork left) {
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
  // No keeper to hand it to, and none to be had: the work is waited for
  // here rather than let go.
  if (!core_->start_thread() || !core_->keep(kept)) kept.join();
}

void LeftWorkKeeper::hand_over(OwnedThread thread) {
  LeftWork left;
  left.threads.push_back(std::move(thread));
  hand_over(std::move(left));
}

std::size_t LeftWorkKeeper::left() const { return core_->left(); }

std::size_t LeftWorkKeeper::end(Deadline deadline) { return core_->wait_all(deadline); }

Status wait_for_fences(state::WriteFences& fences, const std::string& db, const std::string& coll, mongo::Writer writer,
                       const CancelToken& token, const std::function<void()>& waiting) {
  if (waiting && fences.is_fenced(db, coll)) waiting();
  return fences.wait_for_fence(db, coll, writer, token);
}

}  // namespace mg::transfer
