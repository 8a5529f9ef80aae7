// One connection of the HTTP server, from its first byte to its close.
//
// Threads: it runs on its lane's I/O thread, but for one step. An answer
// given on that thread is written to the socket at once (respond), and the
// connection goes on from there when it was taken whole. A small answer is
// written straight to the socket from the handler's thread (a server worker,
// or a pool's thread for the handlers that run there) by
// answer_directly, under direct_mutex_, which the I/O thread takes too where
// it closes that way (end_direct) or sends the half-close probe; what the
// socket did not take, and the connection's next step, are posted back to
// that thread. Every read of the socket is made on it.
//
// Phases: awaiting (no byte of the next request yet) -> head (some bytes of
// the head) -> body -> handling (the handler has the request) -> writing ->
// awaiting again on a kept-alive connection; an upgrade becomes a `socket`
// until either side ends it. A refused request ends in
// `lingering`, where the rest of what the client sends is read and dropped
// for a moment, so that closing does not reset the connection before the
// client has read the answer.

#include <chrono>

#include "net/server_core.hpp"

namespace mg::net {
namespace {

constexpr auto kLinger = std::chrono::seconds(2);

}  // namespace

Connection::Connection(ServerCore& core, Lane& lane, Tcp::socket socket)
    : core_(core), lane_(lane), socket_(std::move(socket)), timer_(lane.io), since_(core_.clock().now()) {
  boost::system::error_code ignored;
  socket_.set_option(Tcp::no_delay(true), ignored);
  // The reads made outside the asynchronous ones (a look at a client while
  // its request is handled) must never wait: a blocking socket would have
  // them wait, on the I/O thread, for bytes that a readiness seen late does
  // not bring, and every connection with them.
  socket_.non_blocking(true, ignored);
  reset_parser();
  listed_ = listing_now();
}

Listing Connection::listing_now() const {
  Listing now;
  // A connection writing its last answer is closing anyway: shed, it
  // closes once the answer is out.
  now.lingering = phase_ == Phase::lingering || (phase_ == Phase::writing && !keep_alive_);
  now.sheddable = phase_ == Phase::awaiting || phase_ == Phase::head || now.lingering;
  now.ever_trusted = ever_trusted_;
  now.waiting_since = since_;
  now.busy_untrusted = busy_untrusted();
  now.long_lived = long_lived_;
  now.handling = phase_ == Phase::handling ? request_ : 0;
  return now;
}

void Connection::set_phase(Phase phase) {
  phase_ = phase;
  sync_books();
}

void Connection::sync_books() {
  const Listing now = listing_now();
  if (now.sheddable == listed_.sheddable && now.lingering == listed_.lingering &&
      now.ever_trusted == listed_.ever_trusted && now.waiting_since == listed_.waiting_since &&
      now.busy_untrusted == listed_.busy_untrusted && now.long_lived == listed_.long_lived &&
      now.handling == listed_.handling) {
    return;
  }
  listed_ = now;
  core_.relist(*this, now);
}

void Connection::reset_parser() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(core_.options.limits.max_header_bytes));
  // The body limit is set once the head has been admitted, so that the
  // admission check speaks first. (No limit is spelled as the largest one:
  // this Beast compares a Content-Length against an empty limit as larger.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  head_checked_ = false;
  head_ = Request{};
}

void Connection::start() {
  // The whole first head must arrive within the header deadline of the
  // connection, however slowly its bytes come.
  arm(since_ + core_.options.limits.header_deadline);
  read();
}

void Connection::become_long_lived() {
  long_lived_ = true;
  sync_books();
}

bool Connection::hold(std::uint64_t request) {
  if (request != request_ || phase_ != Phase::handling || long_lived_) {
    // What the books were told by hold_now() is undone.
    if (phase_ != Phase::closed) {
      listed_ = listing_now();
      core_.relist(*this, listed_);
    }
    return false;
  }
  become_long_lived();
  return true;
}

bool Connection::busy_untrusted() const {
  switch (phase_) {
    case Phase::body:
    case Phase::handling:
    case Phase::writing:
    case Phase::socket:
      return !request_trusted_;
    default:
      return false;
  }
}

void Connection::arm(Clock::time_point at) {
  deadline_ = at;
  // No deadline: a wait still pending finds none when it ends.
  if (at == Clock::time_point::max()) return;
  // Kept on the real clock: a clock that moves by steps has the server
  // look again on each step.
  const auto expiry = std::chrono::steady_clock::now() + core_.clock().until(at);
  // A pending wait that ends no later is kept: on_deadline looks at the
  // deadline then and waits on. A request moves its deadline several times,
  // mostly later, so the timer is set again about once per request rather
  // than at each step.
  if (timer_waiting_ && timer_.expiry() <= expiry) return;
  timer_.expires_at(expiry);
  timer_waiting_ = true;
  timer_.async_wait([self = shared_from_this(), wait = ++timer_waits_](boost::system::error_code ec) {
    // A wait replaced by a sooner one ends cancelled, after the new one began.
    if (wait == self->timer_waits_) self->timer_waiting_ = false;
    if (!ec) self->on_deadline();
  });
}

void Connection::on_deadline() {
  if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
  if (core_.clock().now() < deadline_) {
    arm(deadline_);
    return;
  }
  close();
}

void Connection::end_long_life() {
  if (!long_lived_) return;
  long_lived_ = false;
  if (phase_ != Phase::closed) sync_books();
  core_.budget->give_back();
}

void Connection::linger_close() {
  // Answered: a closing connection is sheddable, within the cap again.
  end_long_life();
  set_phase(Phase::lingering);
  boost::system::error_code ignored;
  socket_.shutdown(Tcp::socket::shutdown_send, ignored);
  if (core_.stopping) {
    close();
    return;
  }
  arm(core_.clock().now() + kLinger);
  read();
}

void Connection::wind_down() {
  switch (phase_) {
    case Phase::awaiting:
    case Phase::head:
    case Phase::body:
    case Phase::lingering:
      close();
      return;
    case Phase::socket:
      socket_end();
      return;
    default: {
      keep_alive_ = false;
      MutexLock lock(direct_mutex_);
      direct_.keep_alive = false;
      return;
    }
  }
}

bool Connection::on_io_thread() const { return lane_.io.get_executor().running_in_this_thread(); }

void Connection::shed() {
  if (phase_ == Phase::writing && writing_ && !keep_alive_) {
    on_drained_ = [this] { close(); };
    return;
  }
  close();
}

void Connection::close() {
  if (phase_ == Phase::closed) return;
  // Leaving the server's list may drop the last other owner.
  auto keep = shared_from_this();
  // Nobody is left to read the answer of the request being handled.
  if (phase_ == Phase::handling) request_gone_.cancel();
  // An answer being written directly is finished before the socket closes.
  end_direct();
  phase_ = Phase::closed;
  socket_closed();
  end_long_life();
  on_drained_ = nullptr;
  boost::system::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  core_.forget(*this);
}

}  // namespace mg::net
