#include "core/executor.hpp"

#include <algorithm>
#include <list>
#include <optional>
#include <system_error>
#include <utility>

#include "core/name_table.hpp"
#include "core/thread_name.hpp"

namespace mg {

Executor::Executor() : Executor(Options{}) {}

Executor::Executor(Options options) : options_(std::move(options)) {}

Executor::~Executor() { shutdown(); }

bool Executor::spawn(Task task) {
  // A task refused goes once the lock is let go: what it holds may reach
  // back into its owner (a share's place).
  Task refused;
  MutexLock lock(mutex_);
  if (stopping_) return false;
  join_retired();
  queue_.push_back(std::move(task));
  // Each queued task needs an idle thread of its own; idle threads that were
  // notified but have not yet woken still count, as do the tasks they will
  // take.
  if (idle_ >= queue_.size() || threads_.size() >= std::max<std::size_t>(options_.max_threads, 1) + widened_) {
    // An idle thread takes it, or, at the ceiling, the first thread to
    // finish its task does.
    work_ready_.notify_one();
    return true;
  }
  try {
    std::thread thread([this] { worker_main(); });
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error&) {
    // No thread could be started. A busy thread takes the task when it is
    // free; with no thread at all, nothing ever would.
    if (threads_.empty()) {
      refused = std::move(queue_.back());
      queue_.pop_back();
      return false;
    }
  }
  return true;
}

void Executor::worker_main() {
  set_current_thread_name(options_.thread_name);
  MutexLock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Last resort: the task's own caller reports its failures.
      }
      // Destroy the task (and what it captured) before taking the lock.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = work_ready_.wait_for(mutex_, options_.idle_timeout,
                                      [&]() MG_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken && threads_.size() > options_.min_threads && !left_) break;
  }
  // Hand our own handle to whoever joins next; a thread cannot join itself.
  auto self = threads_.find(std::this_thread::get_id());
  if (self != threads_.end()) {
    retired_.push_back(std::move(self->second));
    threads_.erase(self);
  }
  if (stopping_ && threads_.empty()) work_ready_.notify_all();
}

void Executor::join_retired() {
  if (retired_.empty()) return;
  std::vector<std::thread> done = std::move(retired_);
  retired_.clear();
  mutex_.unlock();
  for (auto& t : done) t.join();
  mutex_.lock();
}

void Executor::shutdown() {
  MutexLock lock(mutex_);
  stopping_ = true;
  std::deque<Task> dropped = std::move(queue_);
  queue_.clear();
  work_ready_.notify_all();
  // Dropping queued tasks may run destructors that wake waiters; do it
  // without the lock.
  lock.unlock();
  dropped.clear();
  lock.lock();
  work_ready_.wait(mutex_, [&]() MG_REQUIRES(mutex_) { return threads_.empty(); });
  join_retired();
}

void Executor::leave() {
  MutexLock lock(mutex_);
  left_ = true;
  join_retired();
}

bool Executor::is_own_thread() const {
  MutexLock lock(mutex_);
  return threads_.contains(std::this_thread::get_id());
}

std::size_t Executor::thread_count() const {
  MutexLock lock(mutex_);
  return threads_.size();
}

std::size_t Executor::idle_count() const {
  MutexLock lock(mutex_);
  return idle_;
}

std::size_t Executor::queued_count() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

bool Executor::stopping() const {
  MutexLock lock(mutex_);
  return stopping_;
}

void Executor::widen() {
  MutexLock lock(mutex_);
  ++widened_;
}

void Executor::narrow() {
  MutexLock lock(mutex_);
  if (widened_ > 0) --widened_;
}

}  // namespace mg

namespace mg {
namespace {

thread_local CallerKind current_caller_kind = CallerKind::none;

// Sets the calling thread's caller for a task's run.
class CallerScope {
 public:
  explicit CallerScope(CallerKind caller) : previous_(std::exchange(current_caller_kind, caller)) {}
  ~CallerScope() { current_caller_kind = previous_; }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  CallerKind previous_;
};

}  // namespace

CallerKind current_caller() { return current_caller_kind; }

// Shared with the tasks handed to the pool: a share that stopped without
// waiting for them may be gone before they end.
struct Share::State : std::enable_shared_from_this<Share::State> {
  struct Entry {
    Task task;
    CancelToken cancel;
    std::string group;
  };
  struct Running {
    CancelToken cancel;
    std::string group;
    bool first = false;  // in one of the first places
  };
  using Slot = std::list<Running>::iterator;

  State(Executor& executor, Options given) : pool(executor), options(given) {
    options.max_running = std::max<std::size_t>(options.max_running, 1);
  }

  Executor& pool;
  Options options;
  mutable Mutex mutex;
  CondVar idle;
  std::deque<Entry> queue MG_GUARDED_BY(mutex);
  // The tokens of the running tasks, for stop(), and their groups.
  std::list<Running> running MG_GUARDED_BY(mutex);
  // Running tasks by group, when groups are bounded; a group with none has
  // no entry.
  NameMap<std::size_t> group_running MG_GUARDED_BY(mutex);
  // Of `running`, those in the first places.
  std::size_t first_running MG_GUARDED_BY(mutex) = 0;
  bool stopping MG_GUARDED_BY(mutex) = false;

  bool counts_groups() const { return options.max_running_per_group != 0 || options.first_places != 0; }

  // The place a task of `group` may take now, if any.
  enum class Place { none, ordinary, first };
  Place place_for(const std::string& group) const MG_REQUIRES(mutex) {
    std::size_t of_group = 0;
    if (counts_groups()) {
      auto it = group_running.find(group);
      of_group = it == group_running.end() ? 0 : it->second;
    }
    const bool group_room = options.max_running_per_group == 0 || of_group < options.max_running_per_group;
    if (running.size() - first_running < options.max_running && group_room) return Place::ordinary;
    if (of_group == 0 && first_running < options.first_places) return Place::first;
    return Place::none;
  }
  bool may_run(const std::string& group) const MG_REQUIRES(mutex) { return place_for(group) != Place::none; }

  // A first place widens the pool while it is held: the pool's ceiling
  // holds the ordinary places only.
  Slot take_place(const CancelToken& cancel, const std::string& group) MG_REQUIRES(mutex) {
    const bool first = place_for(group) == Place::first;
    if (counts_groups()) ++group_running[group];
    if (first) {
      ++first_running;
      pool.widen();
    }
    return running.insert(running.end(), Running{cancel, group, first});
  }

  void leave_place(Slot slot) MG_REQUIRES(mutex) {
    if (counts_groups()) {
      auto it = group_running.find(slot->group);
      if (it != group_running.end() && --it->second == 0) group_running.erase(it);
    }
    if (slot->first) {
      --first_running;
      pool.narrow();
    }
    running.erase(slot);
  }

  // Moves the queued tasks whose callers have gone to `dropped`.
  void take_gone(std::vector<Entry>& dropped) MG_REQUIRES(mutex) {
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->cancel.is_cancelled()) {
        dropped.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A task handed to the pool, counted in at its place: run, or given
  // back unrun when the pool drops it (refused, or shut down before a
  // thread took it), so that no place stays held by a task that never runs.
  class Launched {
   public:
    Launched(std::shared_ptr<State> share, Slot slot, Entry entry)
        : share_(std::move(share)), slot_(slot), entry_(std::move(entry)) {}
    Launched(Launched&&) noexcept = default;
    Launched& operator=(Launched&&) = delete;
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;
    ~Launched() {
      if (share_) share_->give_back(slot_);
    }
    void operator()() { std::exchange(share_, nullptr)->run(slot_, std::move(entry_)); }

   private:
    std::shared_ptr<State> share_;
    Slot slot_;
    Entry entry_;
  };

  // The place of a task the pool dropped unrun.
  void give_back(Slot slot) {
    MutexLock lock(mutex);
    leave_place(slot);
    if (running.empty()) idle.notify_all();
  }

  // Hands `entry`, counted in at `slot`, to the pool.
  std::optional<Refusal> launch(Slot slot, Entry entry) {
    if (pool.spawn(Launched(shared_from_this(), slot, std::move(entry)))) return std::nullopt;
    // The pool dropped the task, which gave its place back.
    return pool.stopping() ? Refusal::stopping : Refusal::no_thread;
  }

  // The share and place of the task running on this thread.
  static inline thread_local State* current = nullptr;
  static inline thread_local Slot current_slot{};
  class PlaceScope {
   public:
    PlaceScope(State* share, Slot slot)
        : previous_(std::exchange(current, share)), previous_slot_(std::exchange(current_slot, slot)) {}
    ~PlaceScope() {
      current = previous_;
      current_slot = previous_slot_;
    }
    PlaceScope(const PlaceScope&) = delete;
    PlaceScope& operator=(const PlaceScope&) = delete;

   private:
    State* previous_;
    Slot previous_slot_;
  };

  // Runs `entry`, then the queued tasks that wait for this place, on the
  // same thread.
  void run(Slot slot, Entry entry) {
    for (;;) {
      {
        CallerScope caller(options.caller);
        PlaceScope place(this, slot);
        ThreadCancel bound(entry.cancel);
        if (!entry.cancel.is_cancelled()) {
          try {
            entry.task();
          } catch (...) {
            // Last resort, as for the pool's own tasks.
          }
        }
        entry.task = nullptr;
      }
      std::vector<Entry> dropped;
      bool more = false;
      {
        MutexLock lock(mutex);
        leave_place(slot);
        while (!queue.empty() && queue.front().cancel.is_cancelled()) {
          dropped.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        // The first queued task that may run: one place was left, so at
        // most one may.
        auto next = queue.begin();
        while (next != queue.end() && (next->cancel.is_cancelled() || !may_run(next->group))) ++next;
        if (!stopping && next != queue.end()) {
          entry = std::move(*next);
          queue.erase(next);
          slot = take_place(entry.cancel, entry.group);
          more = true;
        } else if (running.empty()) {
          idle.notify_all();
        }
      }
      // What a dropped task captured (a call's responder) goes outside the lock.
      dropped.clear();
      if (!more) return;
    }
  }

  // The tasks standing aside (ShareStepAside), moved here from `running`.
  std::list<Running> aside MG_GUARDED_BY(mutex);

  // The task at `slot` gives its place back, and the first queued task that
  // may run takes it; false when too many stand aside already.
  bool step_aside(Slot slot) {
    std::vector<Entry> dropped;
    std::optional<std::pair<Slot, Entry>> next;
    {
      MutexLock lock(mutex);
      if (aside.size() >= options.max_running) return false;
      aside.splice(aside.end(), running, slot);
      if (options.max_running_per_group != 0) {
        auto it = group_running.find(slot->group);
        if (it != group_running.end() && --it->second == 0) group_running.erase(it);
      }
      take_gone(dropped);
      auto it =
          std::find_if(queue.begin(), queue.end(), [&](const Entry& e) MG_REQUIRES(mutex) { return may_run(e.group); });
      if (!stopping && it != queue.end()) {
        Entry entry = std::move(*it);
        queue.erase(it);
        Slot taken = take_place(entry.cancel, entry.group);
        next.emplace(taken, std::move(entry));
      }
    }
    pool.widen();
    dropped.clear();
    if (next) (void)launch(next->first, std::move(next->second));
    return true;
  }

  // The task at `slot` takes its place back.
  void step_back(Slot slot) {
    {
      MutexLock lock(mutex);
      running.splice(running.end(), aside, slot);
      if (options.max_running_per_group != 0) ++group_running[slot->group];
    }
    pool.narrow();
  }
};

ShareStepAside::ShareStepAside() {
  Share::State* share = Share::State::current;
  if (share == nullptr || !share->step_aside(Share::State::current_slot)) return;
  // A wait nested in this one keeps no place it does not hold.
  state_ = std::exchange(Share::State::current, nullptr);
}

ShareStepAside::~ShareStepAside() {
  if (state_ == nullptr) return;
  state_->step_back(Share::State::current_slot);
  Share::State::current = state_;
}

Share::Share(Executor& pool, Options options) : state_(std::make_shared<State>(pool, options)) {}

Share::~Share() { (void)stop(std::chrono::milliseconds(0)); }

CallerKind Share::caller() const { return state_->options.caller; }

bool Share::spawn(Task task, const CancelToken& cancel, std::string group) {
  return !offer(std::move(task), cancel, std::move(group));
}

std::optional<Refusal> Share::offer(Task task, const CancelToken& cancel, std::string group) {
  std::vector<State::Entry> dropped;
  State::Slot slot;
  {
    MutexLock lock(state_->mutex);
    if (state_->stopping) return Refusal::stopping;
    if (!state_->may_run(group)) {
      if (state_->queue.size() >= state_->options.max_queued) state_->take_gone(dropped);
      if (state_->queue.size() >= state_->options.max_queued) return Refusal::full;
      state_->queue.push_back({std::move(task), cancel, std::move(group)});
      return std::nullopt;
    }
    slot = state_->take_place(cancel, group);
  }
  return state_->launch(slot, {std::move(task), cancel, std::move(group)});
}

bool Share::stop(std::chrono::milliseconds bound) {
  std::deque<State::Entry> dropped;
  std::vector<CancelToken> tokens;
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (const auto& place : state_->running) tokens.push_back(place.cancel);
    for (const auto& place : state_->aside) tokens.push_back(place.cancel);
  }
  dropped.clear();
  for (const auto& token : tokens) token.cancel();
  MutexLock lock(state_->mutex);
  return state_->idle.wait_for(state_->mutex, bound, [&]() MG_REQUIRES(state_->mutex) {
    return state_->running.empty() && state_->aside.empty();
  });
}

std::size_t Share::running() const {
  MutexLock lock(state_->mutex);
  return state_->running.size();
}

std::size_t Share::queued() const {
  MutexLock lock(state_->mutex);
  return state_->queue.size();
}

namespace {

struct WorkPart {
  CallerKind kind;
  std::size_t running;
  std::size_t queued;
  // Tasks of one group (the calls to one server) running at once; 0: no
  // bound but `running`.
  std::size_t per_group = 0;
  // Places beyond `running` for the first task of a group with nothing
  // running: servers that stopped answering never hold every place.
  std::size_t first_places = 0;
};
constexpr std::size_t kEveryServer = Share::kEveryGroup;
// The last part is the common one.
constexpr WorkPart kWorkParts[] = {
    {CallerKind::preview, 32, 0},
    {CallerKind::monitor_look, 32, 0, 8, kEveryServer},
    {CallerKind::sampler, 32, 1024, 4, kEveryServer},
    {CallerKind::capture, 16, 64, 2, kEveryServer},
    {CallerKind::mcp_start, 4, 64},
    {CallerKind::none, 12, 256},
};

// The pool's ceiling: every part's ordinary places (each first place taken
// widens it).
constexpr std::size_t work_places() {
  std::size_t places = 0;
  for (const WorkPart& part : kWorkParts) places += part.running;
  return places;
}

}  // namespace

WorkShares::WorkShares()
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): see the destructor
    : pool_(new Executor(Executor::Options{.max_threads = work_places()})) {
  shares_.reserve(std::size(kWorkParts));
  for (const WorkPart& part : kWorkParts) {
    shares_.push_back(std::make_unique<Share>(
        *pool_, Share::Options{part.kind, part.running, part.queued, part.per_group, part.first_places}));
  }
}

WorkShares::~WorkShares() {
  for (auto& share : shares_) (void)share->stop(std::chrono::milliseconds(0));
  shares_.clear();
  if (pool_->is_own_thread()) {
    pool_->leave();
  } else {
    delete pool_;  // NOLINT(cppcoreguidelines-owning-memory)
  }
}

void WorkShares::shutdown() {
  for (auto& share : shares_) (void)share->stop(std::chrono::milliseconds(0));
  pool_->shutdown();
}

bool spawn_work(WorkShares* shares, CallerKind kind, Share::Task task, const CancelToken& cancel) {
  return shares != nullptr && shares->of(kind).spawn(std::move(task), cancel);
}

Share& WorkShares::of(CallerKind kind) {
  for (std::size_t i = 0; i < std::size(kWorkParts); ++i) {
    if (kWorkParts[i].kind == kind) return *shares_[i];
  }
  return *shares_.back();
}

}  // namespace mg
