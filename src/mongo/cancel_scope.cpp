#include "mongo/cancel_scope.hpp"

#include <mongoc/mongoc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "mongo/wire_door.hpp"

// Exported by the driver but declared only among its private headers: the
// stream a client opens when it has no initiator of its own. Ours opens that
// same stream and only changes how its socket waits.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

namespace mg::mongo {
namespace {

// How long a cancellable wait may go without looking at its token.
constexpr std::int32_t kSliceMs = 50;

// The connection whose call this thread ended by its token or its time-out,
// so that the driver, asking next whether it timed out, is told so.
thread_local mongoc_stream_t* ended_stream = nullptr;

// The write this thread's call sends (mark_write_message), and whether a
// message of it has been wholly written.
struct WriteMark {
  bool active = false;
  bool sent = false;
};
thread_local WriteMark write_mark;

void note_written(std::size_t done, std::size_t wanted) {
  if (write_mark.active && done == wanted) write_mark.sent = true;
}

using Readv = ssize_t (*)(mongoc_stream_t*, mongoc_iovec_t*, size_t, size_t, int32_t);
using Writev = ssize_t (*)(mongoc_stream_t*, mongoc_iovec_t*, size_t, int32_t);
using Predicate = bool (*)(mongoc_stream_t*);
using Ender = void (*)(mongoc_stream_t*);

// The socket stream's own functions; every socket stream shares them, so
// they are taken once from the first connection.
struct SocketFunctions {
  Readv readv = nullptr;
  Writev writev = nullptr;
  Predicate timed_out = nullptr;
  Ender destroy = nullptr;
  Ender failed = nullptr;
};
std::once_flag socket_functions_once;
SocketFunctions socket_functions;

// The driver's time-out of a socket wait, on the machine's steady time: it
// bounds a real wait on a real socket, inside the driver's own call, which
// reaches no Env.
std::optional<Deadline> deadline_of(std::int32_t timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return deadline_after(std::chrono::milliseconds(timeout_ms));
}

// The part of `iov` that follows its first `done` bytes.
std::vector<mongoc_iovec_t> rest_of(const mongoc_iovec_t* iov, std::size_t count, std::size_t done) {
  std::vector<mongoc_iovec_t> rest;
  for (std::size_t i = 0; i < count; ++i) {
    if (done >= iov[i].iov_len) {
      done -= iov[i].iov_len;
      continue;
    }
    mongoc_iovec_t part = iov[i];
    part.iov_base = static_cast<char*>(part.iov_base) + done;
    part.iov_len -= done;
    rest.push_back(part);
    done = 0;
  }
  return rest;
}

std::size_t total_of(const mongoc_iovec_t* iov, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += iov[i].iov_len;
  return total;
}

enum class Ready { yes, cancelled, timed_out, failed };

// Waits until the socket is ready for `events` (or reports an error), in
// slices between which the token is looked at.
Ready wait_ready(mongoc_stream_t* stream, int events, const CancelToken& token, std::optional<Deadline> deadline) {
  for (;;) {
    if (token.is_cancelled()) return Ready::cancelled;
    std::int32_t slice = kSliceMs;
    if (deadline) {
      const auto left = remaining(*deadline).count();
      if (left <= 0) return Ready::timed_out;
      slice = static_cast<std::int32_t>(std::min<long long>(slice, left));
    }
    mongoc_stream_poll_t poll{stream, events, 0};
    ssize_t n = mongoc_stream_poll(&poll, 1, slice);
    if (n < 0 && errno != EINTR) return Ready::failed;
    if (n > 0 && poll.revents != 0) return Ready::yes;
  }
}

bool passing_wait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR; }

ssize_t ended(mongoc_stream_t* stream, Ready why) {
  ended_stream = stream;
  errno = why == Ready::cancelled ? ECANCELED : ETIMEDOUT;
  return -1;
}

ssize_t cancellable_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t min_bytes,
                          int32_t timeout_ms) {
  const CancelToken* token = ThreadCancel::current();
  // The reply of a write wholly sent is waited for as the driver would.
  if (token == nullptr || timeout_ms == 0 || write_mark.sent) {
    return socket_functions.readv(stream, iov, count, min_bytes, timeout_ms);
  }
  const auto deadline = deadline_of(timeout_ms);
  const std::size_t wanted = total_of(iov, count);
  std::size_t done = 0;
  for (;;) {
    Ready ready = wait_ready(stream, POLLIN, *token, deadline);
    if (ready == Ready::cancelled || ready == Ready::timed_out) return ended(stream, ready);
    if (ready == Ready::failed) return -1;
    // Readable: one receive takes what has come, never waiting for more.
    auto rest = rest_of(iov, count, done);
    ssize_t n = socket_functions.readv(stream, rest.data(), rest.size(), 1, kSliceMs);
    if (n <= 0) {
      if (n < 0 && passing_wait(errno)) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
    if (done >= min_bytes || done == wanted) return static_cast<ssize_t>(done);
  }
}

ssize_t cancellable_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t timeout_ms) {
  const CancelToken* token = ThreadCancel::current();
  const std::size_t wanted = total_of(iov, count);
  if (token == nullptr || timeout_ms == 0) {
    const ssize_t n = socket_functions.writev(stream, iov, count, timeout_ms);
    if (n > 0) note_written(static_cast<std::size_t>(n), wanted);
    return n;
  }
  const auto deadline = deadline_of(timeout_ms);
  std::size_t done = 0;
  while (done < wanted) {
    Ready ready = wait_ready(stream, POLLOUT, *token, deadline);
    if (ready == Ready::cancelled || ready == Ready::timed_out) return ended(stream, ready);
    if (ready == Ready::failed) return -1;
    auto rest = rest_of(iov, count, done);
    ssize_t n = socket_functions.writev(stream, rest.data(), rest.size(), kSliceMs);
    if (n < 0) {
      if (passing_wait(errno)) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  note_written(done, wanted);
  return static_cast<ssize_t>(done);
}

// A connection ended by its token is reported as timed out: the driver then
// closes it without taking the server for unreachable.
bool cancellable_timed_out(mongoc_stream_t* stream) {
  if (stream == ended_stream) return true;
  return socket_functions.timed_out != nullptr && socket_functions.timed_out(stream);
}

void forget(mongoc_stream_t* stream) {
  if (stream == ended_stream) ended_stream = nullptr;
}

void cancellable_destroy(mongoc_stream_t* stream) {
  forget(stream);
  socket_functions.destroy(stream);
}

void cancellable_failed(mongoc_stream_t* stream) {
  forget(stream);
  socket_functions.failed(stream);
}

// The stream at the bottom of `stream`'s layers: the one that gives itself
// (or nothing) as its base.
mongoc_stream_t* root_of(mongoc_stream_t* stream) {
  for (;;) {
    mongoc_stream_t* base = mongoc_stream_get_base_stream(stream);
    if (base == nullptr || base == stream) return stream;
    stream = base;
  }
}

// Gives the socket under `stream` the waits above. Streams of another kind
// (none is made today) are left as they are.
void make_socket_cancellable(mongoc_stream_t* stream) {
  mongoc_stream_t* root = root_of(stream);
  std::call_once(socket_functions_once, [root] {
    socket_functions = SocketFunctions{root->readv, root->writev, root->timed_out, root->destroy, root->failed};
  });
  if (root->readv != socket_functions.readv || root->writev != socket_functions.writev ||
      root->destroy != socket_functions.destroy || root->failed != socket_functions.failed) {
    return;
  }
  root->readv = cancellable_readv;
  root->writev = cancellable_writev;
  root->timed_out = cancellable_timed_out;
  root->destroy = cancellable_destroy;
  if (root->failed != nullptr) root->failed = cancellable_failed;
}

mongoc_stream_t* open_cancellable_stream(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                                         bson_error_t* error) {
  const auto* origin = static_cast<const StreamOrigin*>(user_data);
  mongoc_stream_t* stream = mongoc_client_default_stream_initiator(uri, host, origin->client, error);
  if (stream == nullptr) return nullptr;
  make_socket_cancellable(stream);
  return open_door(stream, host, origin->door, nullptr);
}

}  // namespace

void make_cancellable(const StreamOrigin* origin) {
  mongoc_client_set_stream_initiator(origin->client, open_cancellable_stream, const_cast<StreamOrigin*>(origin));
}

CancelScope::CancelScope(const CancelToken& token) : bound_(token) {}

CancelScope::~CancelScope() = default;

void mark_write_message(bool write) { write_mark = WriteMark{.active = write, .sent = false}; }

}  // namespace mg::mongo
