/*
 * Keeps one registry of the namespaces that writers must stay out of and of the writes in flight,
 * and makes a writer wait while an entry of someone else's blocks it. Holds add entries to `held_`
 * and take them out again, or leave them behind when a write's outcome is unknown. A waiting
 * writer looks for the first blocking entry, sleeps on `changed_` until the entries change, and
 * puts the question of an unknown one to the registered askers. `mutex_` guards the shared lists,
 * while askers and watchers are called with it released. Each wait is announced to the watchers
 * when it starts and when it ends.
 */
#include "mongo/write_fence.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/clock.hpp"
#include "core/executor.hpp"
#include "core/wait.hpp"

namespace mg::mongo {
namespace {

// A writer's fence covers a hold when they meet: the same collection, or
// either side names the whole database (or every database).
bool covers(const FencedNamespace& f, std::string_view db, std::string_view coll) {
  if (f.db.empty() || db.empty()) return true;
  // A fence on all of `shop` meets a write to `shop.orders`, and so does the reverse; one on
  // `shop.orders` leaves `shop.items` free.
  return f.db == db && (coll.empty() || f.coll.empty() || f.coll == coll);
}

// The error of a job's wait that its caller ended.
AppError cancelled() { return AppError("job.cancelled"); }

// How soon a server that said a write may still land, or could not say,
// is asked again: the first time at once, then less and less often.
constexpr std::chrono::milliseconds kFirstAskAgain{500};
// Each pause doubles up to this cap: 500, 1000, 2000, 4000, then 5000 ms every time.
constexpr std::chrono::milliseconds kMostAskAgain{5000};

}  // namespace

// A plain fence blocks from the start, and so does a write left with its outcome unknown. A write
// in flight blocks nobody until its caller is cancelled or its `closed` flag is set.
bool WriteFences::Held::fences() const {
  if (!write || left) return true;
  return write->caller.is_cancelled() || (write->closed && write->closed->load(std::memory_order_acquire));
}

// A writer is not held up by its own write: the same job, or the same retry key. Two empty retry
// keys do not match, or unrelated writes without one would pass each other.
bool WriteFences::Held::mine(const WriteOwner* writer) const {
  if (writer == nullptr || !write) return false;
  const WriteOwner& own = write->owner;
  if (writer->job && own.job && *writer->job == *own.job) return true;
  return !writer->retry_key.empty() && writer->retry_key == own.retry_key;
}

// The entry is found by the address of the returned id, which the hold owns, and by its serial,
// which still names it once `leave` has cleared the address.
std::shared_ptr<const std::uint64_t> WriteFences::add(FencedNamespace fenced, std::optional<WriteCaller> write) {
  MutexLock lock(mutex_);
  auto id = std::make_shared<const std::uint64_t>(++next_);
  held_.push_back(Held{id.get(), *id, std::move(fenced), std::move(write), false, std::nullopt});
  return id;
}

void WriteFences::remove(const std::uint64_t* id) {
  {
    MutexLock lock(mutex_);
    held_.remove_if([&](const Held& h) { return h.id == id; });
  }
  changed_.notify_all();
}

// The entry outlives its hold. Its id must be cleared because the hold frees that memory, and a
// later id allocated at the same address would otherwise match this entry too.
void WriteFences::leave(const std::uint64_t* id, const std::optional<Question>& question) {
  {
    MutexLock lock(mutex_);
    for (Held& h : held_) {
      if (h.id != id) continue;
      h.left = true;
      h.question = question;
      // The registry keeps it by an id no hold knows.
      h.id = nullptr;
    }
  }
  changed_.notify_all();
}

// Drops only an entry already left; a write still in flight under that serial stays until its hold
// lets go.
void WriteFences::settle(std::uint64_t serial) {
  {
    MutexLock lock(mutex_);
    held_.remove_if([&](const Held& h) { return h.left && h.serial == serial; });
  }
  changed_.notify_all();
}

FenceWatch WriteFences::add_asker(Asker asker) {
  std::shared_ptr<const std::uint64_t> id;
  {
    MutexLock lock(mutex_);
    id = std::make_shared<const std::uint64_t>(++next_);
    askers_.push_back(Asking{id.get(), std::make_shared<const Asker>(std::move(asker))});
  }
  return FenceWatch(shared_from_this(), std::move(id));
}

// The first asker with a definite answer decides, in order of registration; with none registered
// the answer is `cannot_tell`. Takes `mutex_` itself, so it must be called without it. The copied
// pointers keep an asker alive if it is unregistered meanwhile.
Answer WriteFences::ask(const Question& question, const CancelToken& token) {
  std::vector<std::shared_ptr<const Asker>> askers;
  {
    MutexLock lock(mutex_);
    for (const Asking& a : askers_) askers.push_back(a.asker);
  }
  for (const auto& asker : askers) {
    const Answer answer = (*asker)(question, token);
    if (answer != Answer::cannot_tell) return answer;
  }
  return Answer::cannot_tell;
}

// `shared_from_this` needs the registry to be owned by a `shared_ptr`; the hold then keeps it
// alive.
FenceHold WriteFences::hold_fence(FencedNamespace fenced) {
  return FenceHold(shared_from_this(), add(std::move(fenced), std::nullopt));
}

FenceHold WriteFences::hold_write(FencedNamespace fenced, WriteCaller caller) {
  return FenceHold(shared_from_this(), add(std::move(fenced), std::move(caller)));
}

// Names no writer, so the caller's own entries count as well.
bool WriteFences::is_fenced(std::string_view db, std::string_view coll) {
  MutexLock lock(mutex_);
  return find_locked(db, coll, nullptr, false).has_value();
}

// Returns success at once when nothing blocks, without registering or announcing a wait. Otherwise
// it blocks until no entry is in the way, the user cancels this wait, or `token` is cancelled.
Status WriteFences::wait_for_fence(std::string_view db, std::string_view coll, Writer writer, const CancelToken& token,
                                   const WriteOwner& mine) {
  std::list<Waiting>::iterator me;
  FenceWait started;
  {
    MutexLock lock(mutex_);
    std::optional<Found> found = find_locked(db, coll, &mine, false);
    if (!found) return {};
    started = FenceWait{"fence-wait-" + std::to_string(++next_wait_), std::move(found->fenced), writer, false, false};
    me = waiting_.insert(waiting_.end(), Waiting{started, false, false});
  }
  tell(started);
  // A share task waiting here holds no place of its caller's share.
  std::optional<ShareStepAside> aside(std::in_place);
  // Reads `going_ahead` afresh each time, so the user's decision takes effect at the next wake.
  auto blocking = [&]() MG_REQUIRES(mutex_) { return find_locked(db, coll, &mine, me->going_ahead); };
  // When each unknown fence's server is to be asked next, by its serial.
  std::vector<std::pair<std::uint64_t, std::pair<Deadline, std::chrono::milliseconds>>> next_ask;
  WaitResult result = WaitResult::ready;
  MutexLock lock(mutex_);
  for (;;) {
    std::optional<Found> found = blocking();
    if (me->cancelled || !found) break;
    // A write in flight whose caller stops waiting for it meanwhile is
    // seen when the fence waited for lifts; one of unknown outcome is
    // asked of its server.
    Deadline until = no_deadline();
    bool ask_now = false;
    if (found->unknown) {
      auto at = std::find_if(next_ask.begin(), next_ask.end(), [&](const auto& n) { return n.first == found->serial; });
      if (at == next_ask.end()) {
        ask_now = true;
      } else if (remaining(at->second.first).count() <= 0) {
        ask_now = true;
      } else {
        until = at->second.first;
      }
    }
    if (ask_now) {
      Answer answer = Answer::cannot_tell;
      // `found` is a copy, so it stays usable while other threads change `held_` during the
      // question.
      lock.unlock();
      if (found->question) answer = ask(*found->question, token);
      lock.lock();
      auto at = std::find_if(next_ask.begin(), next_ask.end(), [&](const auto& n) { return n.first == found->serial; });
      if (at == next_ask.end()) at = next_ask.insert(next_ask.end(), {found->serial, {Deadline{}, kFirstAskAgain}});
      const auto again = at->second.second;
      // The pause counts from the answer, not from when the question was put.
      at->second = {deadline_after(again), std::min(again * 2, kMostAskAgain)};
      if (answer == Answer::settled) {
        held_.remove_if([&](const Held& h) { return h.left && h.serial == found->serial; });
        changed_.notify_all();
        continue;
      }
      // Going ahead is offered once no asker can tell, and stays offered; the flag keeps watchers
      // from being told again at each later `cannot_tell`.
      if (answer == Answer::cannot_tell && !me->wait.may_go_ahead) {
        me->wait.may_go_ahead = true;
        FenceWait now = me->wait;
        lock.unlock();
        tell(now);
        lock.lock();
      }
      if (token.is_cancelled()) {
        result = WaitResult::cancelled;
        break;
      }
      continue;
    }
    const std::uint64_t serial = found->serial;
    // Also wakes when another entry has become the blocking one, since that one has its own
    // schedule of questions.
    result = wait_until(changed_, mutex_, token, until, [&]() MG_REQUIRES(mutex_) {
      if (me->cancelled) return true;
      auto now = blocking();
      return !now || now->serial != serial;
    });
    if (result == WaitResult::cancelled) break;
    // A deadline that passed is no failure: the loop goes round and the question is now due.
    result = WaitResult::ready;
  }
  // A wait the user cancelled writes nothing, even when the fence lifted
  // at the same time.
  const bool cancelled_by_user = result == WaitResult::ready && me->cancelled;
  FenceWait ended = std::move(me->wait);
  ended.ended = true;
  waiting_.erase(me);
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

// Refused until `may_go_ahead` is set. It lifts only entries of unknown outcome for this wait;
// plain fences and interrupted writes still block it.
bool WriteFences::go_ahead_fence_wait(std::string_view wait_id) {
  bool found = false;
  {
    MutexLock lock(mutex_);
    for (Waiting& w : waiting_) {
      if (w.wait.wait_id != wait_id || w.cancelled || !w.wait.may_go_ahead) continue;
      w.going_ahead = true;
      found = true;
    }
  }
  if (found) changed_.notify_all();
  return found;
}

// Possible at any point of the wait; a second cancel finds nothing and returns false.
bool WriteFences::cancel_fence_wait(std::string_view wait_id) {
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

std::vector<FenceWait> WriteFences::fence_waits() {
  MutexLock lock(mutex_);
  std::vector<FenceWait> out;
  for (const Waiting& w : waiting_) out.push_back(w.wait);
  return out;
}

// Waits already under way are not replayed to a new watcher; `fence_waits` lists them.
FenceWatch WriteFences::watch_fence_waits(std::function<void(const FenceWait&)> watcher) {
  std::shared_ptr<const std::uint64_t> id;
  {
    MutexLock lock(mutex_);
    id = std::make_shared<const std::uint64_t>(++next_);
    watching_.push_back(Watching{id.get(), std::make_shared<const Watcher>(std::move(watcher))});
  }
  return FenceWatch(shared_from_this(), std::move(id));
}

// Watchers and askers draw ids from the same counter and share this removal. A call that copied
// its list beforehand may still reach the one removed.
void WriteFences::unwatch(const std::uint64_t* id) {
  MutexLock lock(mutex_);
  std::erase_if(watching_, [&](const Watching& w) { return w.id == id; });
  std::erase_if(askers_, [&](const Asking& a) { return a.id == id; });
}

// Includes writes in flight that block nobody yet.
std::vector<FencedNamespace> WriteFences::fenced_namespaces() {
  MutexLock lock(mutex_);
  std::vector<FencedNamespace> out;
  for (const Held& h : held_) out.push_back(h.fenced);
  return out;
}

// Needs `mutex_` held. Returns a copy of the oldest blocking entry; `past_unknown` skips those
// left behind.
std::optional<WriteFences::Found> WriteFences::find_locked(std::string_view db, std::string_view coll,
                                                           const WriteOwner* writer, bool past_unknown) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
    return covers(h.fenced, db, coll) && !h.mine(writer) && h.fences() && !(past_unknown && h.left);
  });
  if (it == held_.end()) return std::nullopt;
  return Found{it->fenced, it->id, it->serial, it->left, it->question};
}

// Must be called without `mutex_`, which it takes to copy the list; a watcher may therefore call
// back into the registry.
void WriteFences::tell(const FenceWait& wait) {
  std::vector<std::shared_ptr<const Watcher>> watchers;
  {
    MutexLock lock(mutex_);
    for (const Watching& w : watching_) watchers.push_back(w.watcher);
  }
  for (const auto& watcher : watchers) (*watcher)(wait);
}

// Lets go of its own entry before taking over the other's; the moved-from hold has no id, so its
// destructor does nothing.
FenceHold& FenceHold::operator=(FenceHold&& other) noexcept {
  if (this != &other) {
    release();
    fences_ = std::move(other.fences_);
    id_ = std::move(other.id_);
  }
  return *this;
}

FenceHold::~FenceHold() { release(); }

void FenceHold::release() {
  if (!id_) return;
  fences_->remove(id_.get());
  id_.reset();
  fences_.reset();
}

// After this the destructor no longer removes the entry, which keeps blocking others until it is
// settled.
void FenceHold::leave(const std::optional<Question>& question) {
  if (!id_) return;
  fences_->leave(id_.get(), question);
  id_.reset();
  fences_.reset();
}

FenceWatch& FenceWatch::operator=(FenceWatch&& other) noexcept {
  if (this != &other) {
    stop();
    fences_ = std::move(other.fences_);
    id_ = std::move(other.id_);
  }
  return *this;
}

FenceWatch::~FenceWatch() { stop(); }

// Safe to repeat: the cleared id makes later calls return at once.
void FenceWatch::stop() {
  if (!id_) return;
  fences_->unwatch(id_.get());
  id_.reset();
  fences_.reset();
}

}  // namespace mg::mongo
