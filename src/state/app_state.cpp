/*
 * Keeps the shared bookkeeping of connections and jobs: lookups by id, cancellation and the limit
 * on running jobs. Lookups copy a token or client out under the map's lock, and the copy is used
 * once the lock is released. Cancelling leaves a job's entry in place; finish_job removes it, and
 * the exit polls until the map is empty.
 */
#include "state/app_state.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/wait.hpp"

namespace mg::state {
namespace {

// How long the exit waits for cancelled jobs to end (a batch on its way is
// then handed to the keeper of left work, which the exit waits for next).
constexpr std::chrono::seconds kJobsEndWait{2};
// How often it looks whether they have.
constexpr std::chrono::milliseconds kJobEndPoll{10};

}  // namespace

AppState::AppState()
    : jobs_owner_(register_owner(
          Owner{.name = "jobs",
                .stage = EndStage::jobs,
                .cancel = [this] { (void)cancel_all_jobs(*this); },
                // A job that started since is cancelled too: one that went on
                // would send batches that land after the program's end.
                .stop =
                    [this](Deadline deadline) {
                      // Each pass copies the map afresh, so the loop ends with true only after a
                      // pass that found no job registered.
                      while (cancel_all_jobs(*this)) {
                        // Tested after the cancel, so even a deadline already past gets one round
                        // of cancelling.
                        if (steady_now() >= deadline) return false;
                        std::this_thread::sleep_for(kJobEndPoll);
                      }
                      return true;
                    },
                .bound = kJobsEndWait,
                .in_driver = [this] { return jobs.with([](const auto& map) { return map.size(); }); }})) {}

bool cancel_all_jobs(AppState& state) {
  std::vector<CancelToken> tokens = state.jobs.with([](const auto& jobs) {
    std::vector<CancelToken> out;
    out.reserve(jobs.size());
    for (const auto& entry : jobs) out.push_back(entry.second);
    return out;
  });
  for (const CancelToken& token : tokens) token.cancel();
  return !tokens.empty();
}

Result<std::shared_ptr<mongo::Client>> client_by_conn_id(const AppState& state, std::string_view conn_id) {
  auto client = state.connections.with_read([&](const auto& map) -> std::shared_ptr<mongo::Client> {
    auto it = map.find(std::string(conn_id));
    return it == map.end() ? nullptr : it->second.client;
  });
  if (!client) return fail("conn.notConnected");
  return client;
}

Result<CollectionHandle> collection_handle(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll) {
  // An unknown id returns here with that error; otherwise the handle shares ownership, which keeps
  // the client alive after its registry entry goes.
  auto client = TRY(client_by_conn_id(state, conn_id));
  return CollectionHandle{std::move(client), std::string(db), std::string(coll)};
}

CancelToken register_job(AppState& state, std::string_view job_id) {
  CancelToken token;
  state.jobs.with([&](auto& map) { map.insert_or_assign(std::string(job_id), token); });
  return token;
}

void finish_job(AppState& state, std::string_view job_id) {
  state.jobs.with([&](auto& map) { map.erase(std::string(job_id)); });
}

void finish_job(AppState& state, std::string_view job_id, const CancelToken& token) {
  state.jobs.with([&](auto& map) {
    // If job A registers "x" and job B then takes over "x", A's token no longer matches the entry,
    // and B's stays.
    auto it = map.find(std::string(job_id));
    if (it != map.end() && it->second == token) map.erase(it);
  });
}

bool cancel_job(AppState& state, std::string_view job_id) {
  auto token = state.jobs.with([&](auto& map) -> std::optional<CancelToken> {
    auto it = map.find(std::string(job_id));
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!token) return false;
  token->cancel();
  return true;
}

JobSlots::Take JobSlots::take(const CancelToken& token, const std::function<void()>& waiting) {
  MutexLock lock(mutex_);
  auto free = [&]() MG_REQUIRES(mutex_) { return taken_ < places_; };
  if (!free()) {
    if (waiting_ >= waiters_) return Take::refused;
    // Counted before the mutex is released for the callback, so jobs arriving meanwhile see this
    // one against the limit. With 4 places taken and 32 jobs waiting, the next is refused.
    ++waiting_;
    if (waiting) {
      lock.unlock();
      waiting();
      lock.lock();
    }
    // Tests `free` under the mutex, so a place given back during the callback is not missed.
    const WaitResult waited = wait_until(changed_, mutex_, token, no_deadline(), free);
    --waiting_;
    if (waited != WaitResult::ready) return Take::cancelled;
  }
  ++taken_;
  return Take::placed;
}

void JobSlots::give_back() {
  {
    MutexLock lock(mutex_);
    // Requires an earlier take that returned placed: the count is unsigned and would wrap below
    // zero.
    --taken_;
  }
  changed_.notify_all();
}

std::size_t JobSlots::running() const {
  MutexLock lock(mutex_);
  return taken_;
}

}  // namespace mg::state
