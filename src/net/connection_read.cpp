// A connection's reading side: the socket's bytes into requests, the
// requests to their handlers, and what the client does while an answer is
// on its way (it sends more, or closes its end).

#include <boost/beast/http/error.hpp>

#include <sys/socket.h>

#include <cerrno>

#include "net/server_core.hpp"

namespace mg::net {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

}  // namespace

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

}  // namespace mg::net
