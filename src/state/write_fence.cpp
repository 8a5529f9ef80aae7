/*
 * Keeps one process-wide list of fenced namespaces that writers wait on. hold_fence adds an entry
 * and returns the FenceHold that stands for it; releasing the hold removes the entry and wakes the
 * waiters, which search the list again. Writers enter through wait_before_writing, which limits
 * the wait to kWriterFenceWait and ends it on cancellation. One mutex guards the list, and callers
 * receive copies of its entries.
 */
#include "state/write_fence.hpp"

#include <algorithm>
#include <list>
#include <optional>
#include <utility>

#include "core/mutex.hpp"
#include "core/wait.hpp"
#include "state/job_runner.hpp"

namespace mg::state {
namespace {

// The id's address, not its number, tells holds apart, so two holds on one namespace are separate
// entries.
struct Held {
  const std::uint64_t* id;
  FencedNamespace fenced;
};

// An empty `coll` asks about the whole database: with shop.orders fenced, shop alone is covered
// and shop.users is not.
bool covers(const FencedNamespace& f, std::string_view db, std::string_view coll) {
  return f.db == db && (coll.empty() || f.coll == coll);
}

class Fences {
 public:
  static Fences& instance() {
    // Never destroyed: holds may be let go up to the process's end.
    static auto* fences = new Fences();  // NOLINT(cppcoreguidelines-owning-memory)
    return *fences;
  }

  std::shared_ptr<const std::uint64_t> add(FencedNamespace fenced) {
    MutexLock lock(mutex_);
    auto id = std::make_shared<const std::uint64_t>(++next_);
    held_.push_back(Held{id.get(), std::move(fenced)});
    return id;
  }

  void remove(const std::uint64_t* id) {
    {
      MutexLock lock(mutex_);
      held_.remove_if([&](const Held& h) { return h.id == id; });
    }
    // Waiters may want different namespaces, so all are woken and each checks its own.
    changed_.notify_all();
  }

  std::optional<FencedNamespace> find(std::string_view db, std::string_view coll) {
    MutexLock lock(mutex_);
    return find_locked(db, coll);
  }

  Status wait(std::string_view db, std::string_view coll, const CancelToken& token, Deadline deadline,
              const std::function<void(const FencedNamespace&)>& waiting) {
    std::optional<FencedNamespace> found = find(db, coll);
    if (!found) return {};
    // Called at most once and without the mutex, so the callback may itself ask about fences. If
    // the fence goes meanwhile, the wait below sees the list as it is then.
    if (waiting) waiting(*found);
    MutexLock lock(mutex_);
    const WaitResult result = wait_until(changed_, mutex_, token, deadline, [&]() MG_REQUIRES(mutex_) {
      found = find_locked(db, coll);
      return !found;
    });
    if (result == WaitResult::ready) return {};
    if (result == WaitResult::cancelled) return fail(job_cancelled());
    // `found` was renewed by the last check, so the error may name another fence than the one
    // first reported.
    return fail(AppError("docs.fenced")
                    .with_param("ns", found->ns())
                    .with_param("what", found->what)
                    .with_param("documents", std::to_string(found->documents)));
  }

  std::vector<FencedNamespace> all() {
    MutexLock lock(mutex_);
    std::vector<FencedNamespace> out;
    for (const Held& h : held_) out.push_back(h.fenced);
    return out;
  }

 private:
  Fences() = default;

  std::optional<FencedNamespace> find_locked(std::string_view db, std::string_view coll) MG_REQUIRES(mutex_) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return covers(h.fenced, db, coll); });
    if (it == held_.end()) return std::nullopt;
    return it->fenced;
  }

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Held> held_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_ MG_GUARDED_BY(mutex_) = 0;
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
  // Removed before the reset: while the id lives no other hold can share its address, so only this
  // entry goes.
  Fences::instance().remove(id_.get());
  id_.reset();
}

FenceHold hold_fence(FencedNamespace fenced) { return FenceHold(Fences::instance().add(std::move(fenced))); }

bool is_fenced(std::string_view db, std::string_view coll) { return Fences::instance().find(db, coll).has_value(); }

Status wait_for_fence(std::string_view db, std::string_view coll, const CancelToken& token, Deadline deadline,
                      const std::function<void(const FencedNamespace&)>& waiting) {
  return Fences::instance().wait(db, coll, token, deadline, waiting);
}

Status wait_before_writing(std::string_view db, std::string_view coll) {
  const CancelToken* call = ThreadCancel::current();
  return wait_before_writing(db, coll, call ? *call : CancelToken());
}

Status wait_before_writing(std::string_view db, std::string_view coll, const CancelToken& token) {
  return wait_for_fence(db, coll, token, deadline_after(kWriterFenceWait));
}

std::vector<FencedNamespace> fenced_namespaces() { return Fences::instance().all(); }

}  // namespace mg::state
