#include "net/http_server.hpp"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <tuple>
#include <utility>

#include "net/server_core.hpp"

namespace mg::net {
namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// An accept failure that no retry mends: the listener itself is gone or no
// longer listening.
bool listener_broken(const boost::system::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument || ec == asio::error::not_socket ||
         ec == asio::error::fault;
}

}  // namespace

// ---- Reply: any thread ----

Reply::Reply(std::shared_ptr<Target> target) : target_(std::move(target)) {}
Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (target_) std::move(*this).send(Response::text(500, "Internal Server Error"));
    target_ = std::move(other.target_);
  }
  return *this;
}

Reply::~Reply() {
  if (target_) std::move(*this).send(Response::text(500, "Internal Server Error"));
}

void Reply::send(Response response) && {
  auto target = std::move(target_);
  if (!target) return;
  if (auto live = target->connection.lock()) {
    // Answered on the I/O thread itself (a handler that answers at once):
    // the answer goes out from here, with no hop.
    if (live->on_io_thread()) {
      live->deliver(target->request, response);
      return;
    }
    if (live->answer_directly(target->request, response)) return;
  }
  target->poster->post(
      [connection = target->connection, request = target->request, response = std::move(response)]() mutable {
        if (auto c = connection.lock()) c->deliver(request, response);
      });
}

bool Reply::hold() {
  if (!target_ || !target_->budget->try_take()) return false;
  // Taken here, so that two holds cannot both pass the cap; given back by
  // the connection when it closes, or here when it is already gone. The
  // books count it at once: the connection's own thread may hear of it
  // after the next newcomer has come to the cap.
  auto live = target_->connection.lock();
  if (!live || !live->core().hold_now(*live, target_->request)) {
    target_->budget->give_back();
    return false;
  }
  bool posted = target_->poster->post([target = target_] {
    auto c = target->connection.lock();
    if (!c || !c->hold(target->request)) target->budget->give_back();
  });
  if (!posted) target_->budget->give_back();
  return posted;
}

CancelToken Reply::client_gone() const { return target_ ? target_->gone : CancelToken(); }

// ---- ServerCore: the lanes, and the workers ----

ServerCore::ServerCore(int lane_count)
    : lanes([&] {
        std::vector<std::unique_ptr<Lane>> made;
        for (int i = 0; i < std::max(lane_count, 1); ++i) made.push_back(std::make_unique<Lane>());
        return made;
      }()),
      acceptor(lanes.front()->io),
      accept_retry(lanes.front()->io) {}

void ServerCore::accept_next() {
  acceptor.async_accept(listener_lane().io, [this](boost::system::error_code ec, Tcp::socket socket) {
    if (stopping) return;
    if (ec && listener_broken(ec)) {
      if (options.on_failed) options.on_failed(ec.message());
      return;
    }
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec && !stopping) accept_next();
      });
      return;
    }
    Lane& lane = lightest_lane();
    if (&lane != &listener_lane()) socket = move_to(lane, std::move(socket));
    if (socket.is_open()) on_accepted(lane, std::move(socket));
    accept_next();
  });
}

Lane& ServerCore::lightest_lane() {
  // The lane with the fewest connections now, so that clients that come and
  // go never leave two busy connections sharing a lane while another idles;
  // among equals, the next in turn.
  std::size_t best = next_lane % lanes.size();
  for (std::size_t i = 1; i < lanes.size(); ++i) {
    const std::size_t at = (next_lane + i) % lanes.size();
    if (lanes[at]->load < lanes[best]->load) best = at;
  }
  next_lane = best + 1;
  return *lanes[best];
}

Tcp::socket ServerCore::move_to(Lane& lane, Tcp::socket socket) {
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  Tcp::socket moved(lane.io);
  if (ec) return moved;
  const auto handle = socket.release(ec);
  if (ec) return moved;
  moved.assign(protocol, handle, ec);
  if (ec) ::close(handle);
  return moved;
}

void ServerCore::on_accepted(Lane& lane, Tcp::socket socket) {
  auto connection = std::make_shared<Connection>(*this, lane, std::move(socket));
  std::shared_ptr<Connection> victim;
  Lane* victim_lane = nullptr;
  {
    MutexLock lock(books_mutex);
    // Long-lived requests live outside the cap.
    if (counted - long_lived_open >= options.limits.max_connections) {
      // Shed a connection that is closing anyway, else the one that has
      // waited longest with no request in progress, untrusted ones before
      // those that have carried a trusted request. With none to shed, every
      // slot is busy: the newcomer goes (closed with its socket).
      auto rank = [](const Listing& l) { return std::tuple(!l.lingering, l.ever_trusted, l.waiting_since); };
      Listing* chosen = nullptr;
      for (auto& l : listings) {
        if (l.sheddable && !l.shed && (chosen == nullptr || rank(l) < rank(*chosen))) chosen = &l;
      }
      if (chosen == nullptr) return;
      // No longer counted from here: the newcomer takes its place at once,
      // and the victim takes no request while its close is on its way.
      count(*chosen, Listing{});
      chosen->shed = true;
      --counted;
      victim = chosen->connection.lock();
      victim_lane = chosen->lane;
    }
    Listing listed = connection->listing_now();
    listed.connection = connection;
    listed.lane = &lane;
    connection->listing = listings.insert(listings.end(), listed);
    connection->in_books = true;
    lane.load += 1;
    ++counted;
    count(*connection->listing, listed);
    open = counted;
  }
  if (victim) {
    victim_lane->poster->post([victim] { victim->shed(); });
  }
  lane.poster->post([connection, &lane] {
    lane.connections.push_back(connection);
    connection->position = std::prev(lane.connections.end());
    connection->start();
  });
}

void ServerCore::count(Listing& listing, const Listing& now) {
  if (!listing.shed) {
    busy_untrusted -= listing.busy_untrusted ? 1 : 0;
    busy_untrusted += now.busy_untrusted ? 1 : 0;
    long_lived_open -= listing.long_lived ? 1 : 0;
    long_lived_open += now.long_lived ? 1 : 0;
  }
  // Who it is and whether it was shed stay; what the caps look at follows.
  Listing kept = std::exchange(listing, now);
  listing.connection = std::move(kept.connection);
  listing.lane = kept.lane;
  listing.shed = kept.shed;
}

bool ServerCore::hold_now(Connection& connection, std::uint64_t request) {
  MutexLock lock(books_mutex);
  if (!connection.in_books) return false;
  Listing& listing = *connection.listing;
  if (listing.handling != request || listing.long_lived) return false;
  Listing now = listing;
  now.long_lived = true;
  count(listing, now);
  return true;
}

void ServerCore::relist(Connection& connection, const Listing& now) {
  MutexLock lock(books_mutex);
  count(*connection.listing, now);
}

bool ServerCore::take_request(Connection& connection, const Listing& now, bool trusted, bool& shed) {
  MutexLock lock(books_mutex);
  Listing& listing = *connection.listing;
  shed = listing.shed;
  if (shed) return false;
  const auto& limits = options.limits;
  if (!trusted && busy_untrusted + limits.reserved_for_trusted >= limits.max_connections) return false;
  count(listing, now);
  return true;
}

bool ServerCore::over_cap() const {
  MutexLock lock(books_mutex);
  return counted - long_lived_open > options.limits.max_connections;
}

void ServerCore::forget(Connection& connection) {
  connection.lane().connections.erase(connection.position);
  bool last = false;
  {
    MutexLock lock(books_mutex);
    Listing& listing = *connection.listing;
    if (!listing.shed) {
      count(listing, Listing{});
      --counted;
    }
    listings.erase(connection.listing);
    connection.in_books = false;
    connection.lane().load -= 1;
    open = counted;
    last = stopping && listings.empty();
  }
  if (last) signal_drained();
}

void ServerCore::signal_drained() {
  MutexLock lock(drained_mutex);
  drained = true;
  drained_wake.notify_all();
}

void ServerCore::each_lane(const std::function<void(Lane&)>& work) {
  for (auto& lane : lanes) {
    lane->poster->post([work, raw = lane.get()] { work(*raw); });
  }
}

void ServerCore::run(Request request, Reply reply) {
  if (options.handler_on_io_thread) {
    try {
      (*handler)(std::move(request), std::move(reply));
    } catch (...) {
      // A reply the handler did not take answered 500 on its way out.
    }
    return;
  }
  if (options.run_handler) {
    // Refused, the task and the reply in it are dropped: 500.
    (void)options.run_handler([handler = handler, request = std::move(request), reply = std::move(reply)]() mutable {
      try {
        (*handler)(std::move(request), std::move(reply));
      } catch (...) {
        // A reply the handler did not take answered 500 on its way out.
      }
    });
    return;
  }
  MutexLock lock(jobs_mutex);
  if (jobs_closed) return;  // the reply is dropped and answers nothing: the server stops
  jobs.push_back(Job{std::move(request), std::move(reply)});
  jobs_wake.notify_one();
}

void ServerCore::recheck_deadlines() {
  each_lane([](Lane& lane) {
    // Closing edits the list.
    std::vector<std::shared_ptr<Connection>> all(lane.connections.begin(), lane.connections.end());
    for (auto& c : all) c->on_deadline();
  });
}

void ServerCore::begin_stop() {
  stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  // Each lane winds its own connections down (which may close them, and
  // edit its list); those accepted before are in their lanes' lists by then.
  each_lane([](Lane& lane) {
    std::vector<std::shared_ptr<Connection>> all(lane.connections.begin(), lane.connections.end());
    for (auto& c : all) c->wind_down();
  });
  bool none = false;
  {
    MutexLock lock(books_mutex);
    none = listings.empty();
  }
  if (none) signal_drained();
}

// ---- HttpServer ----

HttpServer::HttpServer(std::unique_ptr<ServerCore> core) : core_(std::move(core)) {}

HttpServer::~HttpServer() { stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::bind(Options options, std::shared_ptr<const mg::Clock> clock) {
  if (!clock) return fail(AppError("other").with_detail("the server was given no clock"));
  auto core = std::make_unique<ServerCore>(options.io_threads);
  core->options = std::move(options);
  core->clock_source = std::move(clock);
  auto& limits = core->options.limits;
  limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
  limits.reserved_for_trusted = std::min(limits.reserved_for_trusted, limits.max_connections - 1);
  core->budget->cap = limits.max_long_lived;

  boost::system::error_code ec;
  Tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                         static_cast<unsigned short>(std::clamp(core->options.port, 0, 65535)));
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) core->acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(AppError("io").with_detail(ec.message()));
  core->port = core->acceptor.local_endpoint(ec).port();
  if (ec) return fail(AppError("io").with_detail(ec.message()));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

Status HttpServer::serve(Handler handler, Admit admit) {
  auto& core = core_;
  {
    MutexLock lock(core->drained_mutex);
    if (core->stopped || core->serving) return {};
    core->serving = true;
  }
  core->handler = std::make_shared<const Handler>(std::move(handler));
  core->admit = std::move(admit);
  for (auto& lane : core->lanes) {
    MutexLock lock(lane->poster->mutex);
    lane->poster->io = &lane->io;
  }
  int workers = core->options.run_handler ? 0 : std::max(core->options.handler_threads, 1);
  for (int i = 0; i < workers; ++i) {
    auto worker = OwnedThread::start(core->options.name + "-work", [raw = core.get()] {
      for (;;) {
        std::optional<ServerCore::Job> job;
        {
          MutexLock lock(raw->jobs_mutex);
          raw->jobs_wake.wait(raw->jobs_mutex,
                              [&]() MG_REQUIRES(raw->jobs_mutex) { return raw->jobs_closed || !raw->jobs.empty(); });
          if (raw->jobs.empty()) return;
          job.emplace(std::move(raw->jobs.front()));
          raw->jobs.pop_front();
        }
        try {
          (*raw->handler)(std::move(job->request), std::move(job->reply));
        } catch (...) {
          // A reply the handler did not take answered 500 on its way out.
        }
      }
    });
    if (!worker) return abandon(std::move(worker).error());
    core->workers.push_back(std::move(*worker));
  }
  // A clock that moves by steps tells the lanes to look at the deadlines.
  core->clock_steps = core->clock_source->on_step([raw = core.get()] { raw->recheck_deadlines(); });
  core->listener_lane().poster->post([raw = core.get()] { raw->accept_next(); });
  for (auto& lane : core->lanes) {
    auto thread = OwnedThread::start(core->options.name + "-io", [raw = lane.get()] {
      auto guard = asio::make_work_guard(raw->io);
      // Nothing on this thread should throw; if something does (memory), the
      // server carries on rather than ending the program.
      for (;;) {
        try {
          raw->io.run();
          return;
        } catch (...) {
        }
      }
    });
    if (!thread) return abandon(std::move(thread).error());
    lane->thread = std::move(*thread);
  }
  return {};
}

Status HttpServer::abandon(AppError error) {
  {
    MutexLock lock(core_->drained_mutex);
    core_->stopped = true;
  }
  for (auto& lane : core_->lanes) {
    MutexLock lock(lane->poster->mutex);
    lane->poster->io = nullptr;
  }
  for (auto& lane : core_->lanes) lane->io.stop();
  for (auto& lane : core_->lanes) lane->thread.join();
  // No lane runs any more: the listener closes here.
  boost::system::error_code ignored;
  core_->acceptor.close(ignored);
  core_->clock_steps.reset();
  {
    MutexLock lock(core_->jobs_mutex);
    core_->jobs_closed = true;
  }
  core_->jobs_wake.notify_all();
  for (auto& worker : core_->workers) worker.join();
  core_->workers.clear();
  return fail(std::move(error));
}

int HttpServer::port() const { return core_->port; }

std::size_t HttpServer::open_connections() const { return core_->open; }

void HttpServer::stop(std::chrono::milliseconds grace) {
  {
    MutexLock lock(core_->drained_mutex);
    if (core_->stopped) return;
    core_->stopped = true;
    if (!core_->serving) {
      boost::system::error_code ignored;
      core_->acceptor.close(ignored);
      return;
    }
  }
  // The listener closes on its lane's thread; wait for that so that the
  // port is free when stop returns.
  std::promise<void> closed;
  auto closed_future = closed.get_future();
  bool posted = core_->listener_lane().poster->post([raw = core_.get(), &closed] {
    raw->begin_stop();
    closed.set_value();
  });
  if (posted) closed_future.wait();
  {
    MutexLock lock(core_->drained_mutex);
    core_->drained_wake.wait_for(core_->drained_mutex, grace,
                                 [&]() MG_REQUIRES(core_->drained_mutex) { return core_->drained; });
  }
  for (auto& lane : core_->lanes) {
    MutexLock lock(lane->poster->mutex);
    lane->poster->io = nullptr;
  }
  for (auto& lane : core_->lanes) lane->io.stop();
  for (auto& lane : core_->lanes) lane->thread.join();
  core_->clock_steps.reset();
  std::deque<ServerCore::Job> unrun;
  {
    MutexLock lock(core_->jobs_mutex);
    core_->jobs_closed = true;
    unrun.swap(core_->jobs);
  }
  core_->jobs_wake.notify_all();
  unrun.clear();
  for (auto& worker : core_->workers) worker.join();
  core_->workers.clear();
}

}  // namespace mg::net
