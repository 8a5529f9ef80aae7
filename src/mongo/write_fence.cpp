#include "mongo/write_fence.hpp"

#include <algorithm>
#include <utility>

#include "core/executor.hpp"
#include "core/wait.hpp"

namespace mg::mongo {
namespace {

// A writer's fence covers a hold when they meet: the same collection, or
// either side names the whole database.
bool covers(const FencedNamespace& f, std::string_view db, std::string_view coll) {
  return f.db == db && (coll.empty() || f.coll.empty() || f.coll == coll);
}

// The error of a job's wait that its caller ended.
AppError cancelled() { return AppError("job.cancelled"); }

}  // namespace

bool WriteFences::Held::fences() const {
  if (!write || left) return true;
  return write->caller.is_cancelled() || (write->closed && write->closed->load(std::memory_order_acquire));
}

bool WriteFences::Held::mine(const CancelToken* writer) const {
  return writer != nullptr && write && write->caller == *writer;
}

std::shared_ptr<const std::uint64_t> WriteFences::add(FencedNamespace fenced, std::optional<WriteCaller> write) {
  MutexLock lock(mutex_);
  auto id = std::make_shared<const std::uint64_t>(++next_);
  held_.push_back(Held{id.get(), std::move(fenced), std::move(write), false});
  return id;
}

void WriteFences::remove(const std::uint64_t* id) {
  {
    MutexLock lock(mutex_);
    held_.remove_if([&](const Held& h) { return h.id == id; });
  }
  changed_.notify_all();
}

void WriteFences::leave(const std::uint64_t* id) {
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

FenceHold WriteFences::hold_fence(FencedNamespace fenced) {
  return FenceHold(shared_from_this(), add(std::move(fenced), std::nullopt));
}

FenceHold WriteFences::hold_write(FencedNamespace fenced, WriteCaller caller) {
  return FenceHold(shared_from_this(), add(std::move(fenced), std::move(caller)));
}

bool WriteFences::is_fenced(std::string_view db, std::string_view coll) {
  MutexLock lock(mutex_);
  return find_locked(db, coll, nullptr).has_value();
}

Status WriteFences::wait_for_fence(std::string_view db, std::string_view coll, Writer writer,
                                   const CancelToken& token) {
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

FenceWatch WriteFences::watch_fence_waits(std::function<void(const FenceWait&)> watcher) {
  std::shared_ptr<const std::uint64_t> id;
  {
    MutexLock lock(mutex_);
    id = std::make_shared<const std::uint64_t>(++next_);
    watching_.push_back(Watching{id.get(), std::make_shared<const Watcher>(std::move(watcher))});
  }
  return FenceWatch(shared_from_this(), std::move(id));
}

void WriteFences::unwatch(const std::uint64_t* id) {
  MutexLock lock(mutex_);
  std::erase_if(watching_, [&](const Watching& w) { return w.id == id; });
}

std::vector<FencedNamespace> WriteFences::fenced_namespaces() {
  MutexLock lock(mutex_);
  std::vector<FencedNamespace> out;
  for (const Held& h : held_) out.push_back(h.fenced);
  return out;
}

std::optional<FencedNamespace> WriteFences::find_locked(std::string_view db, std::string_view coll,
                                                        const CancelToken* writer) {
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const Held& h) { return covers(h.fenced, db, coll) && !h.mine(writer) && h.fences(); });
  if (it == held_.end()) return std::nullopt;
  return it->fenced;
}

void WriteFences::tell(const FenceWait& wait) {
  std::vector<std::shared_ptr<const Watcher>> watchers;
  {
    MutexLock lock(mutex_);
    for (const Watching& w : watching_) watchers.push_back(w.watcher);
  }
  for (const auto& watcher : watchers) (*watcher)(wait);
}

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

void FenceHold::leave() {
  if (!id_) return;
  fences_->leave(id_.get());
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

void FenceWatch::stop() {
  if (!id_) return;
  fences_->unwatch(id_.get());
  id_.reset();
  fences_.reset();
}

}  // namespace mg::mongo
