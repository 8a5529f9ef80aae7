// One connection of the HTTP server, from its first byte to its close.
//
// Threads: it runs on its lane's I/O thread, but for one step. An answer
// given on that thread is written to the socket at once (respond), and the
// connection goes on from there when it was taken whole. A small answer is
// written straight to the socket from the handler's thread (a server worker,
// or the shared executor for the handlers that run there) by
// answer_directly, under direct_mutex_, which the I/O thread takes too where
// it closes that way (end_direct) or sends the half-close probe; what the
// socket did not take, and the connection's next step, are posted back to
// that thread. Every read of the socket is made on it.
//
// Phases: awaiting (no byte of the next request yet) -> head (some bytes of
// the head) -> body -> handling (the handler has the request) -> writing ->
// awaiting again on a kept-alive connection. A streamed answer stays in
// `streaming` until either side ends it; a refused request ends in
// `lingering`, where the rest of what the client sends is read and dropped
// for a moment, so that closing does not reset the connection before the
// client has read the answer.

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <limits>

#include "net/server_core.hpp"

namespace mg::net {
namespace {

namespace http = boost::beast::http;

constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
// Answers up to this size may be written from the handler's thread.
constexpr std::size_t kDirectAnswerBytes = std::size_t{64} * 1024;

std::string chunk(std::string_view bytes) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(bytes);
  out += "\r\n";
  return out;
}

// The status line and headers; `length` empty: a chunked body follows.
std::string serialise_head(const Response& response, std::optional<std::size_t> length, bool keep_alive) {
  std::size_t size = 128 + response.content_type.size();
  for (const auto& h : response.headers) size += h.name.size() + h.value.size() + 4;
  std::string out;
  out.reserve(size);
  char digits[24];
  out += "HTTP/1.1 ";
  out.append(digits, std::to_chars(digits, digits + sizeof digits, response.status).ptr);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  if (!response.content_type.empty()) {
    out += "Content-Type: ";
    out += response.content_type;
    out += "\r\n";
  }
  for (const auto& h : response.headers) {
    // Framing is the server's own business.
    if (same_header_name(h.name, "Content-Length") || same_header_name(h.name, "Transfer-Encoding") ||
        same_header_name(h.name, "Connection")) {
      continue;
    }
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (length) {
    out += "Content-Length: ";
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *length).ptr);
    out += "\r\n";
  } else {
    out += "Transfer-Encoding: chunked\r\n";
  }
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

Connection::Connection(ServerCore& core, Lane& lane, Tcp::socket socket)
    : core_(core),
      lane_(lane),
      socket_(std::move(socket)),
      timer_(lane.io),
      heartbeat_(lane.io),
      since_(core_.clock().now()) {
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
    case Phase::streaming:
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

void Connection::read() {
  if (reading_ || phase_ == Phase::closed) return;
  reading_ = true;
  socket_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->reading_ = false;
                            self->on_read(ec, n);
                          });
}

void Connection::on_read(boost::system::error_code ec, std::size_t n) {
  if (phase_ == Phase::closed) return;
  if (ec) {
    close();
    return;
  }
  buffer_.commit(n);
  switch (phase_) {
    case Phase::awaiting:
      set_phase(Phase::head);
      // On a kept-alive connection the head's clock starts with its first byte.
      if (!fresh_) arm(core_.clock().now() + core_.options.limits.header_deadline);
      parse();
      return;
    case Phase::head:
    case Phase::body:
      parse();
      return;
    case Phase::streaming:
    case Phase::lingering:
      // Nothing more is expected from the client: dropped.
      buffer_.consume(buffer_.size());
      read();
      return;
    default:
      // Not reading in the other phases.
      return;
  }
}

void Connection::parse() {
  while (buffer_.size() > 0 && !parser_->is_done()) {
    boost::system::error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) {
      fail_parse(ec);
      return;
    }
    if (!head_checked_ && parser_->is_header_done() && !on_head()) return;
    if (used == 0) break;
  }
  if (!head_checked_ && parser_->is_header_done() && !on_head()) return;
  if (parser_->is_done()) {
    dispatch();
    return;
  }
  read();
}

bool Connection::on_head() {
  head_checked_ = true;
  const auto& message = parser_->get();
  head_.method = std::string(message.method_string());
  head_.target = std::string(message.target());
  head_.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    head_.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  // One Host, and one at all in HTTP/1.1: a request naming two hosts cannot
  // be checked against either.
  std::size_t hosts = head_.header_count("Host");
  if (hosts > 1 || (hosts == 0 && message.version() >= 11)) {
    refuse(Response::text(400, "Bad Request"));
    return false;
  }
  HttpServer::Admission admission;
  try {
    if (core_.admit) admission = core_.admit(head_);
  } catch (...) {
    admission.refuse = Response::text(500, "Internal Server Error");
  }
  if (admission.refuse) {
    refuse(*admission.refuse);
    return false;
  }
  const auto& limits = core_.options.limits;
  // The request's place among the connections, taken in the books: as it
  // is once its body is read, busy with what it carries.
  Listing taken = listing_now();
  taken.sheddable = false;
  taken.lingering = false;
  taken.busy_untrusted = !admission.trusted;
  taken.ever_trusted = ever_trusted_ || admission.trusted;
  bool shed = false;
  if (!core_.take_request(*this, taken, admission.trusted, shed)) {
    // Shed meanwhile to make room for a newcomer: its close is on its way.
    if (shed) return false;
    refuse(Response::text(503, "Service Unavailable"));
    return false;
  }
  listed_ = taken;
  std::uint64_t body_limit = admission.trusted ? limits.max_body_bytes : limits.untrusted_body_bytes;
  if (admission.body_limit) body_limit = std::min(body_limit, *admission.body_limit);
  auto length = parser_->content_length();
  // Without a length a body comes in chunks: where none is taken, refused
  // before its first chunk rather than waited for.
  bool too_long = length ? *length > body_limit : (body_limit == 0 && parser_->chunked());
  if (too_long) {
    refuse(Response::text(413, "Failed to buffer the request body: length limit exceeded"));
    return false;
  }
  if (admission.trusted && admission.long_lived) {
    if (!core_.budget->try_take()) {
      refuse(Response::text(503, "Service Unavailable"));
      return false;
    }
    // The books hear of it with the phase below: told now, they would see
    // a connection with no request in progress, free to be shed.
    long_lived_ = true;
  }
  request_trusted_ = admission.trusted;
  ever_trusted_ = ever_trusted_ || admission.trusted;
  head_.trusted = admission.trusted;
  parser_->body_limit(body_limit);
  set_phase(Phase::body);
  // Only the trusted caller may take its time over a body.
  arm(core_.clock().now() + (admission.trusted ? limits.body_deadline : limits.untrusted_body_deadline));
  auto expect = head_.header("Expect");
  if (expect && same_header_name(*expect, "100-continue") && !parser_->is_done()) {
    send_bytes("HTTP/1.1 100 Continue\r\n\r\n");
  }
  return true;
}

void Connection::fail_parse(boost::system::error_code ec) {
  if (ec == http::error::header_limit) {
    refuse(Response::text(431, "Request Header Fields Too Large"));
  } else if (ec == http::error::body_limit) {
    refuse(Response::text(413, "Failed to buffer the request body: length limit exceeded"));
  } else if (head_checked_) {
    refuse(Response::text(400, "Failed to buffer the request body: " + ec.message()));
  } else {
    refuse(Response::text(400, "Bad Request"));
  }
}

void Connection::refuse(const Response& response) {
  keep_alive_ = false;
  respond(response, false);
}

void Connection::dispatch() {
  auto message = parser_->release();
  Request request = std::move(head_);
  request.body = std::move(message.body());
  keep_alive_ = keep_alive_ && message.keep_alive() && !core_.stopping;
  head_only_ = message.method() == http::verb::head;
  http11_ = message.version() >= 11;
  ++request_;
  set_phase(Phase::handling);
  // A handler may wait for the user as long as it needs.
  arm(Clock::time_point::max());
  auto target = std::make_shared<Reply::Target>();
  target->poster = lane_.poster;
  target->budget = core_.budget;
  target->connection = weak_from_this();
  target->request = request_;
  request_gone_ = CancelToken();
  target->gone = request_gone_;
  {
    // Only with nothing else on its way out (an interim "100 Continue"):
    // the answer must not overtake it.
    MutexLock lock(direct_mutex_);
    direct_ = Direct{!writing_ && outbox_.empty(), request_, keep_alive_, head_only_};
  }
  core_.run(std::move(request), Reply(std::move(target)));
  watch_client();
}

void Connection::end_direct() {
  MutexLock lock(direct_mutex_);
  direct_.open = false;
}

bool Connection::answer_directly(std::uint64_t request, const Response& response) {
  const std::string_view body = response.body_bytes();
  if (body.size() > kDirectAnswerBytes) return false;
  std::string bytes;
  Clock::time_point answered_at;
  {
    MutexLock lock(direct_mutex_);
    if (!direct_.open || direct_.request != request) return false;
    direct_.open = false;
    bytes = serialise_head(response, body.size(), direct_.keep_alive);
    if (!direct_.head_only) bytes += body;
    // The time is read before the answer goes out: read after it, it could
    // come after the client has already moved on (this thread may be put
    // aside once the bytes are sent), and the idle time would start late.
    answered_at = core_.clock().now();
    // Never blocks: what the socket does not take now goes out from the I/O
    // thread, and so does a failure, which closes the connection there.
    ssize_t sent = ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    bytes.erase(0, sent > 0 ? static_cast<std::size_t>(sent) : 0);
  }
  return lane_.poster->post([self = shared_from_this(), request, rest = std::move(bytes), answered_at] {
    self->after_direct_answer(request, rest, answered_at);
  });
}

void Connection::after_direct_answer(std::uint64_t request, const std::string& rest, Clock::time_point answered_at) {
  if (request != request_ || phase_ != Phase::handling) return;
  if (core_.stopping) keep_alive_ = false;
  set_phase(Phase::writing);
  if (rest.empty()) {
    finish_response(answered_at);
    return;
  }
  on_drained_ = [this] { finish_response(); };
  send_bytes(rest);
}

void Connection::watch_client() {
  // Bytes already kept count against the head limit: a client that sends
  // more before its answer is not watched until it is answered.
  if (watching_ || phase_ != Phase::handling || buffer_.size() >= core_.options.limits.max_header_bytes) return;
  watching_ = true;
  // A wait, not a read: no read into the buffer is left pending when the
  // answer goes out and the kept bytes are parsed.
  socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    self->watching_ = false;
    self->on_client_stirred(ec);
  });
}

void Connection::on_client_stirred(boost::system::error_code ec) {
  // Answered meanwhile: the reads of the next request take over.
  if (phase_ != Phase::handling) return;
  if (ec) {
    close();
    return;
  }
  boost::system::error_code read_ec;
  std::size_t n = socket_.read_some(buffer_.prepare(kReadChunk), read_ec);
  if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) {
    watch_client();
    return;
  }
  // The client closed its side: it may still wait for the answer.
  if (read_ec == asio::error::eof) {
    on_client_half_closed();
    return;
  }
  // A reset: the client has gone.
  if (read_ec) {
    close();
    return;
  }
  // The next request of a pipelining client: kept for after the answer.
  buffer_.commit(n);
  watch_client();
}

void Connection::on_client_half_closed() {
  // Nothing more can come: the answer is the connection's last.
  keep_alive_ = false;
  bool probed = false;
  {
    MutexLock lock(direct_mutex_);
    direct_.keep_alive = false;
    // A client that only closed its sending side (it sent its request and
    // reads the answer) cannot be told by its end of stream from one that
    // closed the connection altogether, whose system answers any byte with
    // a reset. An interim "100 Continue", which an HTTP/1.1 client passes
    // over, tells them apart. Only while nothing of the answer has gone out:
    // an interim answer may not follow it.
    if (http11_ && direct_.open) {
      constexpr std::string_view kProbe = "HTTP/1.1 100 Continue\r\n\r\n";
      ssize_t sent = ::send(socket_.native_handle(), kProbe.data(), kProbe.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      probed = sent == static_cast<ssize_t>(kProbe.size());
      // Part of it went out: the rest must go before the answer.
      if (sent > 0 && !probed) {
        direct_.open = false;
        send_bytes(kProbe.substr(static_cast<std::size_t>(sent)));
        probed = true;
      }
    }
  }
  if (!probed) return;
  // The reset of a client that has gone is an error on the socket; a client
  // that waits raises none, and its answer goes out when it comes.
  socket_.async_wait(Tcp::socket::wait_error, [self = shared_from_this()](boost::system::error_code ec) {
    if (!ec && self->phase_ == Phase::handling) self->close();
  });
}

void Connection::deliver(std::uint64_t request, const Response& response) {
  if (request != request_ || phase_ != Phase::handling) return;
  end_direct();
  respond(response, head_only_);
}

void Connection::respond(const Response& response, bool head_only) {
  if (core_.stopping) keep_alive_ = false;
  set_phase(Phase::writing);
  std::string bytes = serialise_head(response, response.body_bytes().size(), keep_alive_);
  if (!head_only && !response.body_owner) bytes += response.body;
  // A body held elsewhere is written from where it is, after the head.
  std::string_view held = !head_only && response.body_owner ? response.shared_body : std::string_view();
  // With nothing else on its way out (an interim "100 Continue"), the answer
  // is written here and now: most answers fit the socket's buffer, and the
  // connection goes on at once, with no round through the I/O loop.
  if (!writing_ && outbox_.empty()) {
    const auto answered_at = core_.clock().now();
    const std::array<iovec, 2> parts{iovec{bytes.data(), bytes.size()},
                                     iovec{const_cast<char*>(held.data()), held.size()}};
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts.data());
    message.msg_iovlen = held.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      close();
      return;
    }
    auto done = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
    if (done == bytes.size() + held.size()) {
      after_answer(answered_at);
      return;
    }
    const std::size_t from_head = std::min(done, bytes.size());
    bytes.erase(0, from_head);
    held.remove_prefix(done - from_head);
  }
  on_drained_ = [this] { finish_response(); };
  if (!held.empty()) {
    outbox_body_owner_ = response.body_owner;
    outbox_body_ = held;
  }
  send_bytes(bytes);
}

void Connection::after_answer(Clock::time_point answered_at) {
  // A pipelined request already here is taken up by a later turn of the
  // loop: taken up from here, a client that pipelines many would have each
  // answer call the next.
  if (buffer_.size() == 0) {
    finish_response(answered_at);
    return;
  }
  asio::post(lane_.io, [self = shared_from_this(), answered_at] {
    if (self->phase_ == Phase::writing && !self->writing_) self->finish_response(answered_at);
  });
}

void Connection::finish_response(std::optional<Clock::time_point> answered_at) {
  if (long_lived_) {
    // Answered: the connection is under the cap again, and closes rather
    // than wait for another request when the cap is full.
    end_long_life();
    if (core_.over_cap()) keep_alive_ = false;
  }
  if (!keep_alive_) {
    linger_close();
    return;
  }
  next_request(answered_at);
}

void Connection::next_request(std::optional<Clock::time_point> answered_at) {
  reset_parser();
  fresh_ = false;
  request_trusted_ = false;
  since_ = answered_at.value_or(core_.clock().now());
  set_phase(Phase::awaiting);
  arm(since_ + core_.options.limits.idle_timeout);
  if (buffer_.size() > 0) {
    // A pipelined request is already here.
    set_phase(Phase::head);
    arm(core_.clock().now() + core_.options.limits.header_deadline);
    parse();
    return;
  }
  read();
}

void Connection::begin_stream(std::uint64_t request, const Response& head, StreamOptions options,
                              std::shared_ptr<Stream::State> state) {
  if (request != request_ || phase_ != Phase::handling) {
    state->closed = true;
    if (options.on_closed) options.on_closed();
    return;
  }
  end_direct();
  stream_ = std::move(state);
  stream_options_ = std::move(options);
  set_phase(Phase::streaming);
  keep_alive_ = false;
  arm(Clock::time_point::max());
  send_bytes(serialise_head(head, std::nullopt, false));
  // Reading on shows when the client goes away.
  read();
  if (!stream_options_.heartbeat.empty()) beat();
  if (core_.stopping) stream_end();
}

void Connection::beat() {
  heartbeat_.expires_after(stream_options_.heartbeat_every);
  heartbeat_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->phase_ != Phase::streaming) return;
    if (!self->wrote_since_beat_) self->send_bytes(chunk(self->stream_options_.heartbeat));
    self->wrote_since_beat_ = false;
    self->beat();
  });
}

void Connection::stream_write(const std::string& bytes) {
  if (phase_ != Phase::streaming) {
    if (stream_) stream_->queued -= 1;
    return;
  }
  wrote_since_beat_ = true;
  send_bytes(chunk(bytes), 1);
}

void Connection::stream_closed() {
  if (!stream_) return;
  stream_->closed = true;
  if (auto then = std::exchange(stream_options_.on_closed, nullptr)) then();
}

void Connection::stream_end() {
  if (phase_ != Phase::streaming) return;
  stream_closed();
  heartbeat_.cancel();
  set_phase(Phase::writing);
  on_drained_ = [this] { linger_close(); };
  send_bytes("0\r\n\r\n");
}

void Connection::send_bytes(std::string_view bytes, std::size_t messages) {
  outbox_ += bytes;
  outbox_messages_ += messages;
  if (!writing_) start_write();
}

void Connection::start_write() {
  inflight_ = std::move(outbox_);
  outbox_.clear();
  inflight_messages_ = std::exchange(outbox_messages_, 0);
  inflight_body_owner_ = std::move(outbox_body_owner_);
  inflight_body_ = std::exchange(outbox_body_, {});
  writing_ = true;
  if (phase_ == Phase::writing || phase_ == Phase::streaming)
    arm(core_.clock().now() + core_.options.limits.write_timeout);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(inflight_), asio::buffer(inflight_body_)};
  asio::async_write(socket_, buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
    self->writing_ = false;
    self->inflight_body_owner_.reset();
    self->inflight_body_ = {};
    if (self->stream_) self->stream_->queued -= self->inflight_messages_;
    self->inflight_messages_ = 0;
    if (self->phase_ == Phase::closed) return;
    if (ec) {
      self->close();
      return;
    }
    if (!self->outbox_.empty() || self->outbox_body_owner_) {
      self->start_write();
      return;
    }
    if (self->phase_ == Phase::streaming) self->arm(Clock::time_point::max());
    if (auto then = std::exchange(self->on_drained_, nullptr)) then();
  });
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
    case Phase::streaming:
      stream_end();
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
  stream_closed();
  end_long_life();
  on_drained_ = nullptr;
  boost::system::error_code ignored;
  timer_.cancel();
  heartbeat_.cancel();
  socket_.close(ignored);
  core_.forget(*this);
}

}  // namespace mg::net
