#include "mongo/client.hpp"

#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/driver_threads.hpp"
#include "mongo/server_questions.hpp"
#include "mongo/wire_door.hpp"

namespace mg::mongo {

namespace {

void discard_log(mongoc_log_level_t, const char*, const char*, void*) {}

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(discard_log, nullptr);
    // The driver keeps its counters in a shared-memory file named by the
    // process id, which only its own exit clean-up removes: a process that
    // ends without it (a crash, or an exit that skips the clean-up while
    // work is still inside the driver) would leave the file behind, and a
    // later process given the same id finds it taken and says so on
    // standard error. Nothing outside reads our counters, so the name goes
    // now; the mapping stays the driver's until the process ends.
    char name[32];
    (void)std::snprintf(name, sizeof name, "/mongoc-%u", static_cast<unsigned>(::getpid()));
    (void)::shm_unlink(name);
  });
}

void complete_uri_options(mongoc_uri_t* uri, const ClientOptions& options) {
  if (mongoc_uri_get_appname(uri) == nullptr) mongoc_uri_set_appname(uri, std::string(kDefaultAppName).c_str());
  if (!mongoc_uri_has_option(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, options.server_selection_timeout_ms);
  }
  if (!mongoc_uri_has_option(uri, MONGOC_URI_CONNECTTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, options.connect_timeout_ms);
  }
}

struct Client::State {
  mutable Mutex mutex;
  CondVar changed;
  // Null once destroyed. Changed under `mutex`, and only once `outstanding`
  // is 0, so a lease's holder reads it without the lock: a rule the analysis
  // cannot express, hence not MG_GUARDED_BY.
  mongoc_client_pool_t* pool = nullptr;
  bool closed MG_GUARDED_BY(mutex) = false;
  // close() was called while leases were out: the last one destroys the pool.
  bool closing_without_wait MG_GUARDED_BY(mutex) = false;
  bool destroyed MG_GUARDED_BY(mutex) = false;
  int64_t outstanding MG_GUARDED_BY(mutex) = 0;
  // The completed connection string, for connections outside the pool;
  // never changed after creation.
  UriPtr uri;
  // Connections of their own that ended cleanly, kept for the next lease,
  // each with its gate (which outlives it).
  std::vector<std::pair<mongoc_client_t*, std::shared_ptr<ConnectionGate>>> idle_own MG_GUARDED_BY(mutex);
  // The gates of connections of their own that are leased out.
  std::vector<std::weak_ptr<ConnectionGate>> leased_own MG_GUARDED_BY(mutex);
  // `closed`, for the fences of the writes in flight.
  std::shared_ptr<std::atomic<bool>> closed_flag = std::make_shared<std::atomic<bool>>(false);
  // What the doors of its connections share.
  std::shared_ptr<DoorContext> door;
  // What each pooled connection opens its streams for, by connection: the
  // pool makes at most its maxPoolSize, and keeps them until destroyed.
  std::map<mongoc_client_t*, std::unique_ptr<StreamOrigin>> origins MG_GUARDED_BY(mutex);
  // Its asker of the servers of writes of unknown outcome.
  FenceWatch asker;
};

namespace {
// Idle connections of their own kept for reuse; more are closed.
constexpr std::size_t kMostIdleOwn = 4;
}  // namespace

Result<std::shared_ptr<Client>> Client::create(std::string_view uri_text, const ClientOptions& options) {
  init();
  if (uri_text.find('\0') != std::string_view::npos) {
    return fail(AppError("mongo.invalidArgument").with_detail("the connection string contains a NUL character"));
  }
  const std::string text(uri_text);
  bson_error_t error;
  UriPtr uri(mongoc_uri_new_with_error(text.c_str(), &error));
  if (!uri) return fail(app_error_from_driver(error));

  complete_uri_options(uri.get(), options);

  // A "mongodb+srv" string is resolved here; its lookup failure arrives as a
  // stream name-resolution error.
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri.get(), &error);
  if (pool == nullptr) return fail(app_error_from_driver(error));
  // Before the first pop: server errors then carry the server's own codes.
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  auto client = std::make_shared<Client>(Token{}, pool);
  client->state_->uri = std::move(uri);
  client->looks_ = options.looks;
  client->work_ = options.work;
  client->fences_ = options.fences ? options.fences : WriteFences::make();
  client->state_->door = std::make_shared<DoorContext>();
  client->state_->door->fences = client->fences_;
  client->state_->door->closed = client->state_->closed_flag;
  client->state_->asker = client->fences_->add_asker(
      [weak = std::weak_ptr<Client>(client)](const Question& question, const CancelToken& token) {
        auto alive = weak.lock();
        return alive ? ask_about_write(*alive, question, token) : Answer::cannot_tell;
      });
  return client;
}

Status Client::start_monitors() {
  mongoc_client_pool_t* pool = nullptr;
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return fail("conn.notConnected");
    ++state_->outstanding;
    pool = state_->pool;
  }
  // The first connection borrowed from the pool makes its monitors, on
  // this thread; the driver goes on whatever the system answered.
  const DriverThreadRefusals before = driver_threads_refused_here();
  mongoc_client_t* client = mongoc_client_pool_pop(pool);
  const DriverThreadRefusals after = driver_threads_refused_here();
  give_back(client);
  if (after.count == before.count) return {};
  return fail(
      no_thread_error("mongoc-monitor", std::system_error(std::error_code(after.last_error, std::generic_category()))));
}

Client::Client(Token, mongoc_client_pool_t* pool) : state_(std::make_unique<State>()) { state_->pool = pool; }

Client::~Client() {
  destroy_idle_own();
  if (state_->pool != nullptr) mongoc_client_pool_destroy(state_->pool);
}

Result<Lease> Client::lease_own() {
  mongoc_client_t* client = nullptr;
  std::shared_ptr<ConnectionGate> gate;
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return fail("conn.notConnected");
    if (!state_->idle_own.empty()) {
      std::tie(client, gate) = std::move(state_->idle_own.back());
      state_->idle_own.pop_back();
    }
  }
  if (client == nullptr) {
    bson_error_t error;
    client = mongoc_client_new_from_uri_with_error(state_->uri.get(), &error);
    if (client == nullptr) return fail(app_error_from_driver(error));
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    gate = std::make_shared<ConnectionGate>();
    gate->attach(client, state_->door);
  }
  gate->arm();
  {
    MutexLock lock(state_->mutex);
    std::erase_if(state_->leased_own, [](const auto& weak) { return weak.expired(); });
    state_->leased_own.push_back(gate);
    // A close() that came after the check above: this one ends too.
    if (state_->closed) gate->close();
  }
  return Lease(shared_from_this(), client, std::move(gate));
}

Result<Lease> Client::lease_own_bounded(std::chrono::milliseconds reply_wait) {
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return fail("conn.notConnected");
  }
  // The driver reads 0 as no limit at all, and ends a wait up to a
  // millisecond short of its time-out (it counts whole milliseconds): one
  // more keeps the wait at least `reply_wait`, which the caller may measure.
  const auto wait_ms = static_cast<std::int32_t>(std::clamp<std::chrono::milliseconds::rep>(
                           reply_wait.count(), 1, std::numeric_limits<std::int32_t>::max() - 1)) +
                       1;
  UriPtr uri(mongoc_uri_copy(state_->uri.get()));
  // A read or write the bound ended is not sent again: the driver would
  // retry it on a new connection, doubling the wait and leaving a second
  // abandoned operation on the server.
  if (!uri || !mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, wait_ms) ||
      !mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYREADS, false) ||
      !mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYWRITES, false)) {
    return fail(AppError("mongo").with_detail("the connection string does not take a reply time limit"));
  }
  bson_error_t error;
  mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri.get(), &error);
  if (client == nullptr) return fail(app_error_from_driver(error));
  mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
  // Its calls end when the caller goes, as the pool's do.
  auto origin = std::make_shared<StreamOrigin>(StreamOrigin{client, state_->door});
  make_cancellable(origin.get());
  Lease lease(shared_from_this(), client, nullptr, /*single_use=*/true);
  lease.origin_ = std::move(origin);
  return lease;
}

void Client::give_back_own(mongoc_client_t* client, std::shared_ptr<ConnectionGate> gate) {
  {
    MutexLock lock(state_->mutex);
    std::erase_if(state_->leased_own, [&](const auto& weak) { return weak.expired() || weak.lock() == gate; });
    // A connection whose sockets a stop or a close ended is not kept.
    if (!state_->closed && state_->idle_own.size() < kMostIdleOwn && gate->release()) {
      state_->idle_own.emplace_back(client, std::move(gate));
      return;
    }
  }
  mongoc_client_destroy(client);
}

void Client::destroy_idle_own() {
  std::vector<std::pair<mongoc_client_t*, std::shared_ptr<ConnectionGate>>> idle;
  {
    MutexLock lock(state_->mutex);
    idle.swap(state_->idle_own);
  }
  for (auto& [client, gate] : idle) mongoc_client_destroy(client);
}

void Client::close_own_gates() {
  std::vector<std::shared_ptr<ConnectionGate>> gates;
  {
    MutexLock lock(state_->mutex);
    for (const auto& weak : state_->leased_own) {
      if (auto gate = weak.lock()) gates.push_back(std::move(gate));
    }
  }
  // A write wholly sent gets its reply: its outcome stays known, and its
  // fence lifts once it has come. Anything else ends at once.
  for (const auto& gate : gates) {
    if (gate->writing()) {
      (void)gate->stop_unsent(/*for_good=*/true);
    } else {
      gate->close();
    }
  }
}

Result<Lease> Client::lease() {
  mongoc_client_pool_t* pool = nullptr;
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return fail("conn.notConnected");
    ++state_->outstanding;
    pool = state_->pool;
  }
  // The count taken above keeps the pool alive while we wait here.
  mongoc_client_t* client = mongoc_client_pool_pop(pool);
  // The pool makes its clients itself; each one learns before its first
  // operation how to open connections whose calls a cancel can end, each
  // behind a door.
  const StreamOrigin* origin = nullptr;
  {
    MutexLock lock(state_->mutex);
    auto& slot = state_->origins[client];
    if (!slot) {
      slot = std::make_unique<StreamOrigin>(StreamOrigin{client, state_->door});
      origin = slot.get();
    }
  }
  if (origin != nullptr) make_cancellable(origin);
  return Lease(shared_from_this(), client);
}

void Client::give_back(mongoc_client_t* client) {
  mongoc_client_pool_push(state_->pool, client);
  mongoc_client_pool_t* last = nullptr;
  {
    MutexLock lock(state_->mutex);
    if (--state_->outstanding != 0) return;
    state_->changed.notify_all();
    // A close() that did not wait left the pool to the last lease.
    if (state_->closing_without_wait) last = std::exchange(state_->pool, nullptr);
  }
  if (last != nullptr) destroy_pool(last);
}

void Client::destroy_pool(mongoc_client_pool_t* pool) {
  mongoc_client_pool_destroy(pool);
  MutexLock lock(state_->mutex);
  state_->destroyed = true;
  state_->changed.notify_all();
}

void Client::close() {
  mongoc_client_pool_t* pool = nullptr;
  destroy_idle_own();
  {
    MutexLock lock(state_->mutex);
    state_->closed = true;
  }
  state_->closed_flag->store(true, std::memory_order_release);
  close_own_gates();
  {
    MutexLock lock(state_->mutex);
    if (state_->outstanding > 0) {
      state_->closing_without_wait = true;
      return;
    }
    pool = std::exchange(state_->pool, nullptr);
  }
  if (pool != nullptr) destroy_pool(pool);
}

void Client::shutdown() {
  mongoc_client_pool_t* pool = nullptr;
  destroy_idle_own();
  {
    MutexLock lock(state_->mutex);
    state_->closed = true;
  }
  state_->closed_flag->store(true, std::memory_order_release);
  close_own_gates();
  {
    MutexLock lock(state_->mutex);
    state_->changed.wait(state_->mutex, [&]() MG_REQUIRES(state_->mutex) { return state_->outstanding == 0; });
    pool = std::exchange(state_->pool, nullptr);
    if (pool == nullptr) {
      // Another thread is destroying the pool: wait until it is done.
      state_->changed.wait(state_->mutex, [&]() MG_REQUIRES(state_->mutex) { return state_->destroyed; });
      return;
    }
  }
  destroy_pool(pool);
}

std::shared_ptr<const std::atomic<bool>> Client::closed_flag() const { return state_->closed_flag; }

bool Client::door_has_seen(std::string_view process_id) const { return state_->door->has_seen(process_id); }

bool Client::is_shut_down() const {
  MutexLock lock(state_->mutex);
  return state_->closed;
}

Lease::Lease(Lease&& other) noexcept
    : owner_(std::move(other.owner_)),
      client_(std::exchange(other.client_, nullptr)),
      own_(other.own_),
      single_use_(other.single_use_),
      gate_(std::move(other.gate_)),
      origin_(std::move(other.origin_)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    client_ = std::exchange(other.client_, nullptr);
    own_ = other.own_;
    single_use_ = other.single_use_;
    gate_ = std::move(other.gate_);
    origin_ = std::move(other.origin_);
  }
  return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
  if (client_ != nullptr) {
    if (single_use_) {
      mongoc_client_destroy(std::exchange(client_, nullptr));
      origin_.reset();
    } else if (own_) {
      owner_->give_back_own(std::exchange(client_, nullptr), std::move(gate_));
    } else {
      owner_->give_back(std::exchange(client_, nullptr));
    }
  }
  owner_.reset();
  gate_.reset();
  origin_.reset();
}

void Lease::discard() && {
  if (client_ != nullptr && own_) mongoc_client_destroy(std::exchange(client_, nullptr));
  release();
}

}  // namespace mg::mongo
