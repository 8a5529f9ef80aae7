#include "mongo/connection_gate.hpp"

#include <mongoc/mongoc.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "mongo/wire_door.hpp"
#include "mongo/wrapped_stream.hpp"

// The driver's own initiator: exported by the library and documented as
// the one a custom initiator may fall back to, but declared only in its
// private headers. Its user data is the client.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

namespace mg::mongo {

namespace {

// The driver's socket record begins with its descriptor; the public API
// gives the record but not the descriptor. What is read there is checked
// against the socket's own address before it is used.
struct DriverSocketHead {
  int descriptor;
};

// The descriptor under the innermost stream, or -1.
int socket_descriptor(mongoc_stream_t* stream) {
  mongoc_stream_t* inner = stream;
  for (int depth = 0; depth < 8; ++depth) {
    mongoc_stream_t* base = mongoc_stream_get_base_stream(inner);
    if (base == nullptr || base == inner) break;
    inner = base;
  }
  auto* socket = mongoc_stream_socket_get_socket(reinterpret_cast<mongoc_stream_socket_t*>(inner));
  if (socket == nullptr) return -1;
  DriverSocketHead head{};
  std::memcpy(&head, socket, sizeof head);
  struct stat st {};
  if (head.descriptor < 0 || fstat(head.descriptor, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  sockaddr_storage driver{};
  sockaddr_storage own{};
  auto driver_len = static_cast<mongoc_socklen_t>(sizeof driver);
  socklen_t own_len = sizeof own;
  if (mongoc_socket_getsockname(socket, reinterpret_cast<sockaddr*>(&driver), &driver_len) != 0) return -1;
  if (getsockname(head.descriptor, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) return -1;
  if (static_cast<socklen_t>(driver_len) != own_len || std::memcmp(&driver, &own, own_len) != 0) return -1;
  return head.descriptor;
}

// Commands of the handshake and of upkeep: they change no data.
bool is_upkeep_command(std::string_view name) {
  static constexpr std::string_view kUpkeep[] = {"hello",        "isMaster",     "ismaster",    "saslStart",
                                                 "saslContinue", "ping",         "endSessions", "buildInfo",
                                                 "buildinfo",    "authenticate", "getnonce",    "killCursors"};
  return std::find(std::begin(kUpkeep), std::end(kUpkeep), name) != std::end(kUpkeep);
}

constexpr std::int32_t kOpMsg = 2013;
constexpr std::int32_t kOpQuery = 2004;

// Whether the message in `iov` may change data: every message but the
// handshake's and upkeep's (a compressed one is taken as data).
bool is_data_message(const mongoc_iovec_t* iov, std::size_t count) {
  // The header, flags, section kind and the body's first key.
  unsigned char head[96] = {};
  std::size_t have = 0;
  for (std::size_t i = 0; i < count && have < sizeof head; ++i) {
    const std::size_t n = std::min(iov[i].iov_len, sizeof head - have);
    std::memcpy(head + have, iov[i].iov_base, n);
    have += n;
  }
  if (have < 16) return true;
  std::int32_t opcode = 0;
  std::memcpy(&opcode, head + 12, 4);
  opcode = static_cast<std::int32_t>(BSON_UINT32_FROM_LE(static_cast<std::uint32_t>(opcode)));
  if (opcode == kOpQuery) return false;  // the legacy handshake
  if (opcode != kOpMsg) return true;
  // flagBits (4), section kind 0 (1), document length (4), element type (1).
  constexpr std::size_t kKey = 16 + 4 + 1 + 4 + 1;
  if (have <= kKey || head[20] != 0) return true;
  const auto* key = reinterpret_cast<const char*>(head + kKey);
  const std::size_t len = strnlen(key, have - kKey);
  if (len == have - kKey) return true;
  return !is_upkeep_command(std::string_view(key, len));
}

}  // namespace

struct ConnectionGate::InitiatorData {
  mongoc_client_t* client;
  ConnectionGate* gate;
  std::shared_ptr<const DoorContext> door;
};

// The stream's side of the gate.
struct ConnectionGate::Access {
  // Refused: the message must not start.
  static bool may_start(ConnectionGate& gate) {
    MutexLock lock(gate.mutex_);
    if (gate.stop_ || gate.closed_) {
      gate.stopped_ = true;
      return false;
    }
    return true;
  }
  // The last byte of a message may go: it will reach the server whole.
  static bool may_commit(ConnectionGate& gate, bool data) {
    MutexLock lock(gate.mutex_);
    if (gate.stop_ || gate.closed_) {
      gate.stopped_ = true;
      return false;
    }
    if (data) gate.data_sent_ = true;
    return true;
  }
  static bool add_socket(ConnectionGate& gate, int fd) {
    MutexLock lock(gate.mutex_);
    if (gate.closed_ || gate.stop_) return false;
    gate.sockets_.push_back(fd);
    return true;
  }
  static void forget_socket(ConnectionGate& gate, int fd) {
    MutexLock lock(gate.mutex_);
    std::erase(gate.sockets_, fd);
  }
  static bool refusing(const ConnectionGate& gate) {
    MutexLock lock(gate.mutex_);
    return gate.stop_ || gate.closed_;
  }
};

namespace {

using Access = ConnectionGate::Access;

struct GatedStream : WrappedStream {
  ConnectionGate* gate = nullptr;
  int fd = -1;
};

GatedStream* gated(mongoc_stream_t* stream) { return reinterpret_cast<GatedStream*>(stream); }

void forget(GatedStream* s) {
  if (s->fd >= 0) Access::forget_socket(*s->gate, std::exchange(s->fd, -1));
}

void gated_destroy(mongoc_stream_t* stream) {
  GatedStream* s = gated(stream);
  forget(s);
  mongoc_stream_destroy(s->inner);
  delete s;
}

void gated_failed(mongoc_stream_t* stream) {
  GatedStream* s = gated(stream);
  forget(s);
  mongoc_stream_failed(s->inner);
  delete s;
}

int gated_close(mongoc_stream_t* stream) {
  GatedStream* s = gated(stream);
  forget(s);
  return mongoc_stream_close(s->inner);
}

ssize_t refuse() {
  errno = ECONNRESET;
  return -1;
}

ssize_t gated_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
  GatedStream* s = gated(stream);
  std::size_t total = 0;
  for (std::size_t i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
  if (total == 0) return mongoc_stream_writev(s->inner, iov, iovcnt, timeout_msec);
  if (!Access::may_start(*s->gate)) return refuse();
  const bool data = is_data_message(iov, iovcnt);
  // Everything but the last byte, then the last byte once the gate allows.
  std::vector<mongoc_iovec_t> head(iov, iov + iovcnt);
  while (!head.empty() && head.back().iov_len == 0) head.pop_back();
  mongoc_iovec_t last = head.back();
  last.iov_base = static_cast<char*>(last.iov_base) + last.iov_len - 1;
  last.iov_len = 1;
  --head.back().iov_len;
  if (total > 1) {
    const ssize_t sent = mongoc_stream_writev(s->inner, head.data(), head.size(), timeout_msec);
    if (sent != static_cast<ssize_t>(total - 1)) return sent < 0 ? sent : refuse();
  }
  if (!Access::may_commit(*s->gate, data)) return refuse();
  if (mongoc_stream_writev(s->inner, &last, 1, timeout_msec) != 1) return -1;
  return static_cast<ssize_t>(total);
}

bool gated_check_closed(mongoc_stream_t* stream) {
  GatedStream* s = gated(stream);
  return Access::refusing(*s->gate) || mongoc_stream_check_closed(s->inner);
}

// A type the driver does not give its own streams.
constexpr int kGatedStreamType = 0x4d47;

mongoc_stream_t* gated_initiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                                 bson_error_t* error) {
  auto* data = static_cast<ConnectionGate::InitiatorData*>(user_data);
  mongoc_stream_t* inner = mongoc_client_default_stream_initiator(uri, host, data->client, error);
  if (inner == nullptr) return nullptr;
  const int fd = socket_descriptor(inner);
  if (!Access::add_socket(*data->gate, fd)) {
    mongoc_stream_destroy(inner);
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "the connection was closed");
    return nullptr;
  }
  auto* s = new GatedStream();
  pass_through(s->vtable, kGatedStreamType);
  s->vtable.destroy = gated_destroy;
  s->vtable.close = gated_close;
  s->vtable.writev = gated_writev;
  s->vtable.check_closed = gated_check_closed;
  s->vtable.failed = gated_failed;
  s->inner = inner;
  s->gate = data->gate;
  s->fd = fd;
  // The door judges each message before the gate sees it.
  return open_door(&s->vtable, host, data->door, data->gate);
}

}  // namespace

ConnectionGate::ConnectionGate() = default;
ConnectionGate::~ConnectionGate() = default;

void ConnectionGate::attach(mongoc_client_t* client, std::shared_ptr<const DoorContext> door) {
  initiator_ = std::make_unique<InitiatorData>(InitiatorData{client, this, std::move(door)});
  mongoc_client_set_stream_initiator(client, gated_initiator, initiator_.get());
}

void ConnectionGate::arm() {
  MutexLock lock(mutex_);
  idle_ = false;
  stop_ = stopped_for_good_;
  data_sent_ = false;
  stopped_ = false;
}

void ConnectionGate::shut_down_sockets() {
  // Registered sockets are open: a stream forgets its socket under this
  // lock before closing it.
  for (int fd : sockets_) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

bool ConnectionGate::release() {
  MutexLock lock(mutex_);
  if (stopped_ || closed_) return false;
  idle_ = true;
  return true;
}

ConnectionGate::Stop ConnectionGate::stop_unsent(bool for_good) {
  MutexLock lock(mutex_);
  if (for_good) stopped_for_good_ = true;
  if (idle_) return Stop::stopped;
  stop_ = true;
  if (data_sent_ && !closed_) return Stop::pending;
  stopped_ = true;
  shut_down_sockets();
  return Stop::stopped;
}

void ConnectionGate::close() {
  MutexLock lock(mutex_);
  if (idle_) return;
  closed_ = true;
  stopped_ = true;
  shut_down_sockets();
}

bool ConnectionGate::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

bool ConnectionGate::data_sent() const {
  MutexLock lock(mutex_);
  return data_sent_;
}

void ConnectionGate::set_writing(bool writing) {
  MutexLock lock(mutex_);
  writing_ = writing;
}

bool ConnectionGate::writing() const {
  MutexLock lock(mutex_);
  return writing_;
}

bool ConnectionGate::stopped() const {
  MutexLock lock(mutex_);
  return stopped_;
}

}  // namespace mg::mongo
