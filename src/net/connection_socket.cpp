// A connection that became a WebSocket (Reply::websocket): the handshake,
// the reading of the peer's messages and the queue of ours.
//
// Threads: like the rest of the connection, it runs on its lane's I/O
// thread; WebSocket::send and close post their work there from any thread.
// One message is written at a time, in the order sent (or, where the peer
// speaks JSON and takes batches, the small messages waiting together as one
// array: WebSocketOptions::batch_bytes); the peer's messages
// are read one after another, in pieces of at most kPiece bytes (each a
// turn of the I/O thread, so that a large message leaves the other
// connections of the lane their turns) into chunks the thread's allocator
// keeps reusing, never into one buffer of the message's size, whose
// allocation and first touch may wait on the process's memory map while
// other threads free large blocks; each is handed to `on_message`
// whole. Everything the socket holds is bounded by bytes and by time: the
// queue by WebSocketOptions' count and bytes and each queued message by the
// write time-out, a message being read by its size and its deadline.

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include "net/server_core.hpp"

namespace mg::net {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// The most of a message read in one turn of the I/O thread.
constexpr std::size_t kPiece = std::size_t{128} << 10;

std::size_t size_of(const WebSocket::Parts& parts) { return parts.head.size() + parts.body.size() + parts.tail.size(); }

}  // namespace

struct Connection::Socket {
  explicit Socket(Tcp::socket& socket) : ws(socket) {}

  websocket::stream<Tcp::socket&> ws;
  // The upgrade request, kept until the handshake has answered it.
  http::request<http::empty_body> upgrade;
  beast::flat_buffer in;
  // The message being read, and since when (its deadline runs from there).
  WebSocketMessage message;
  bool in_message = false;
  Clock::time_point message_began{};
  std::deque<Outgoing> out;
  // The messages of `out` being written (from its front), and the batch
  // that carries them when they are more than one.
  std::size_t in_write = 0;
  std::string batch;
  bool open = false;     // the handshake is done
  bool writing = false;  // a message or the closing frame is on its way
  bool closing = false;  // a normal closure follows the queued messages
  WebSocketOptions options;
  std::shared_ptr<WebSocket::State> state;
};

namespace {

// How many messages from the front of `out` go in the next write: one, or
// the run of single-part messages that fits in `most` bytes as a JSON
// array, written into `batch`.
std::size_t batch_front(const std::deque<Outgoing>& out, std::size_t most, std::string& batch) {
  const auto single = [](const Outgoing& m) { return m.parts.body.empty() && m.parts.tail.empty(); };
  std::size_t count = 0;
  std::size_t bytes = 1;  // the closing bracket
  for (const auto& message : out) {
    if (!single(message) || bytes + 1 + message.bytes > most) break;
    bytes += 1 + message.bytes;
    ++count;
  }
  if (count < 2) return 1;
  batch.clear();
  batch.reserve(bytes);
  for (std::size_t i = 0; i < count; ++i) {
    batch += i == 0 ? '[' : ',';
    batch += out[i].parts.head;
  }
  batch += ']';
  return count;
}

}  // namespace

void WebSocketMessage::add(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      // Each chunk at least twice the last, up to kChunk: a message sent in
      // tiny frames costs few chunks, as a large one does.
      const std::size_t last = chunks_.empty() ? 0 : chunks_.back().capacity();
      chunks_.emplace_back();
      chunks_.back().reserve(std::min(kChunk, std::max({bytes.size(), 2 * last, std::size_t{64}})));
    }
    auto& last = chunks_.back();
    const std::size_t room = last.capacity() - last.size();
    const std::size_t taken = std::min(room, bytes.size());
    last.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
  }
}

std::string WebSocketMessage::head(std::size_t most) const {
  std::string out;
  for (const auto& chunk : chunks_) {
    if (out.size() >= most) break;
    out.append(chunk, 0, std::min(chunk.size(), most - out.size()));
  }
  return out;
}

std::string WebSocketMessage::join() && {
  if (chunks_.size() == 1) return std::move(chunks_.front());
  std::string out;
  out.reserve(size_);
  for (auto& chunk : chunks_) {
    out += chunk;
    chunk = std::string();
  }
  chunks_.clear();
  return out;
}

bool WebSocket::State::admit(std::size_t bytes, WebSocket::Queue kind) {
  if (kind == WebSocket::Queue::bounded && queued.load() >= limit) return false;
  std::size_t now = queued_bytes.load();
  do {
    const bool fits = now + bytes <= byte_limit;
    if (kind == WebSocket::Queue::bounded && !fits) return false;
    if (kind == WebSocket::Queue::answer && !fits && now != 0) return false;
  } while (!queued_bytes.compare_exchange_weak(now, now + bytes));
  queued += 1;
  return true;
}

bool WebSocket::send(std::string text, Queue queue) { return send(Parts{std::move(text), {}, {}, {}}, queue); }

bool WebSocket::send(Parts parts, Queue queue) {
  if (state_->closed) return false;
  const std::size_t bytes = size_of(parts);
  if (!state_->admit(bytes, queue)) return false;
  {
    MutexLock lock(state_->inbox_mutex);
    state_->inbox.push_back(Outgoing{std::move(parts), bytes, {}});
    if (state_->inbox_posted) return true;
    state_->inbox_posted = true;
  }
  // Hands the connection what the inbox holds when the task runs; a task
  // that never runs (the server stopped) drops it.
  const auto take = [](WebSocket::State& state) {
    MutexLock lock(state.inbox_mutex);
    state.inbox_posted = false;
    return std::exchange(state.inbox, {});
  };
  const auto drop = [](WebSocket::State& state, const std::vector<Outgoing>& messages) {
    state.closed = true;
    for (const auto& message : messages) state.release(message.bytes);
  };
  bool posted = state_->poster->post([state = state_, take, drop] {
    auto messages = take(*state);
    if (auto connection = state->connection.lock()) {
      connection->socket_send(std::move(messages));
    } else {
      drop(*state, messages);
    }
  });
  if (!posted) drop(*state_, take(*state_));
  return posted;
}

std::size_t WebSocket::queued_bytes() const { return state_->queued_bytes; }

void WebSocket::close() {
  if (state_->closed.exchange(true)) return;
  state_->poster->post([state = state_] {
    if (auto connection = state->connection.lock()) connection->socket_end();
  });
}

bool WebSocket::closed() const { return state_->closed; }

std::shared_ptr<WebSocket> Reply::websocket(const Request& request, WebSocketOptions options) && {
  auto target = std::move(target_);
  auto state = std::make_shared<WebSocket::State>();
  state->limit = options.queue_limit;
  state->byte_limit = options.max_queued_bytes;
  if (!target) {
    state->closed = true;
    if (options.on_closed) options.on_closed();
    return std::make_shared<WebSocket>(std::move(state));
  }
  state->poster = target->poster;
  state->connection = target->connection;
  Request upgrade{request.method, request.target, request.headers, {}, request.trusted};
  bool posted = target->poster->post([connection = target->connection, number = target->request,
                                      upgrade = std::move(upgrade), options = std::move(options), state]() mutable {
    if (auto c = connection.lock()) {
      c->begin_socket(number, upgrade, std::move(options), std::move(state));
    } else {
      state->closed = true;
      if (options.on_closed) options.on_closed();
    }
  });
  if (!posted) state->closed = true;
  return std::make_shared<WebSocket>(std::move(state));
}

void Connection::begin_socket(std::uint64_t request, const Request& upgrade, WebSocketOptions options,
                              std::shared_ptr<WebSocket::State> state) {
  if (request != request_ || phase_ != Phase::handling) {
    state->closed = true;
    if (options.on_closed) options.on_closed();
    return;
  }
  end_direct();
  keep_alive_ = false;
  auto session = std::make_shared<Socket>(socket_);
  session->options = std::move(options);
  session->state = std::move(state);
  socket_session_ = session;
  set_phase(Phase::socket);
  arm(Clock::time_point::max());

  auto& head = session->upgrade;
  head.method_string(upgrade.method);
  head.target(upgrade.target);
  head.version(11);
  for (const auto& field : upgrade.headers) head.insert(field.name, field.value);
  auto& ws = session->ws;
  // One frame per message: the page's answers go out as they are.
  ws.auto_fragment(false);
  ws.read_message_max(session->options.max_message_bytes);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = core_.options.limits.header_deadline;
  timeouts.idle_timeout = session->options.idle_timeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "mossgate"); }));
  ws.async_accept(head, [self = shared_from_this(), session](boost::system::error_code ec) {
    if (self->phase_ != Phase::socket) return;
    if (ec) {
      self->close();
      return;
    }
    session->open = true;
    session->upgrade = {};
    self->socket_read();
    self->socket_write();
    if (self->core_.stopping) self->socket_end();
  });
}

void Connection::socket_read() {
  auto session = socket_session_;
  session->ws.async_read_some(session->in, kPiece,
                              [self = shared_from_this(), session](boost::system::error_code ec, std::size_t) {
                                if (self->phase_ != Phase::socket || self->socket_session_ != session) return;
                                self->on_socket_piece(ec);
                              });
}

void Connection::on_socket_piece(boost::system::error_code ec) {
  auto session = socket_session_;
  // The peer closed, went, sent too much or stayed silent.
  if (ec) {
    close();
    return;
  }
  if (!session->ws.got_text()) {
    // The page speaks text; bytes it never sends end the socket.
    session->closing = true;
    // What waits goes; a message being written stays until its write ends.
    while (session->out.size() > session->in_write) {
      session->state->release(session->out.back().bytes);
      session->out.pop_back();
    }
    session->message = WebSocketMessage();
    socket_write();
    return;
  }
  if (!session->in_message) {
    session->in_message = true;
    session->message_began = core_.clock().now();
    socket_rearm();
  }
  const auto piece = session->in.data();
  session->message.add({static_cast<const char*>(piece.data()), piece.size()});
  session->in.consume(session->in.size());
  if (session->ws.is_message_done()) {
    WebSocketMessage message = std::exchange(session->message, WebSocketMessage());
    session->in_message = false;
    socket_rearm();
    if (session->options.on_message) {
      try {
        session->options.on_message(std::move(message));
      } catch (...) {
        // The handler's failure is its own; the socket reads on.
      }
    }
  }
  socket_read();
}

void Connection::socket_rearm() {
  const auto& session = socket_session_;
  auto at = Clock::time_point::max();
  if (session->in_message) at = session->message_began + session->options.message_deadline;
  if (!session->out.empty()) at = std::min(at, session->out.front().queued_at + core_.options.limits.write_timeout);
  arm(at);
}

void Connection::socket_send(std::vector<Outgoing> messages) {
  auto& session = socket_session_;
  if (phase_ != Phase::socket || !session || session->closing) {
    if (session) {
      for (const auto& message : messages) session->state->release(message.bytes);
    }
    return;
  }
  const bool was_empty = session->out.empty();
  const auto now = core_.clock().now();
  for (auto& message : messages) {
    message.queued_at = now;
    session->out.push_back(std::move(message));
  }
  if (was_empty) socket_rearm();
  socket_write();
}

void Connection::socket_write() {
  auto session = socket_session_;
  if (!session->open || session->writing) return;
  if (session->out.empty()) {
    socket_rearm();
    if (!session->closing) return;
    session->writing = true;
    session->ws.async_close(websocket::close_code::normal,
                            [self = shared_from_this()](boost::system::error_code) { self->close(); });
    return;
  }
  session->writing = true;
  // A peer that does not read what it is sent loses its socket: the
  // deadline is the oldest waiting message's, not renewed by each write.
  socket_rearm();
  session->ws.text(true);
  session->in_write = batch_front(session->out, session->options.batch_bytes, session->batch);
  std::array<asio::const_buffer, 3> buffers{};
  if (session->in_write > 1) {
    buffers[0] = asio::buffer(session->batch);
  } else {
    const WebSocket::Parts& next = session->out.front().parts;
    buffers = {asio::buffer(next.head), asio::buffer(next.body), asio::buffer(next.tail)};
  }
  session->ws.async_write(buffers, [self = shared_from_this(), session](boost::system::error_code ec, std::size_t) {
    session->writing = false;
    for (; session->in_write > 0 && !session->out.empty(); --session->in_write) {
      session->state->release(session->out.front().bytes);
      session->out.pop_front();
    }
    session->in_write = 0;
    session->batch = std::string();
    if (self->phase_ != Phase::socket) return;
    if (ec) {
      self->close();
      return;
    }
    self->socket_write();
  });
}

void Connection::socket_end() {
  if (phase_ != Phase::socket || !socket_session_) return;
  socket_session_->closing = true;
  socket_write();
}

void Connection::socket_closed() {
  if (!socket_session_) return;
  socket_session_->state->closed = true;
  if (auto then = std::exchange(socket_session_->options.on_closed, nullptr)) then();
}

}  // namespace mg::net
