// A connection's writing side: whole answers from the I/O thread or
// straight from the handler's thread, and the socket writes behind them.

#include <boost/asio/write.hpp>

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

// Answers up to this size may be written from the handler's thread.
constexpr std::size_t kDirectAnswerBytes = std::size_t{64} * 1024;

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

void Connection::send_bytes(std::string_view bytes) {
  outbox_ += bytes;
  if (!writing_) start_write();
}

void Connection::start_write() {
  inflight_ = std::move(outbox_);
  outbox_.clear();
  inflight_body_owner_ = std::move(outbox_body_owner_);
  inflight_body_ = std::exchange(outbox_body_, {});
  writing_ = true;
  if (phase_ == Phase::writing) arm(core_.clock().now() + core_.options.limits.write_timeout);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(inflight_), asio::buffer(inflight_body_)};
  asio::async_write(socket_, buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
    self->writing_ = false;
    self->inflight_body_owner_.reset();
    self->inflight_body_ = {};
    if (self->phase_ == Phase::closed) return;
    if (ec) {
      self->close();
      return;
    }
    if (!self->outbox_.empty() || self->outbox_body_owner_) {
      self->start_write();
      return;
    }
    if (auto then = std::exchange(self->on_drained_, nullptr)) then();
  });
}

}  // namespace mg::net
