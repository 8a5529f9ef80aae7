#include "mongo/wire_door.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "mongo/cancel_scope.hpp"
#include "mongo/connection_gate.hpp"
#include "mongo/wrapped_stream.hpp"
#include "mongo/write_gate.hpp"

namespace mg::mongo {

namespace {

// The most of a handshake reply kept to read it: hello replies are small.
constexpr std::size_t kMostHandshakeBytes = std::size_t{64} * 1024;

// The calling thread's refusal, and the retry key of the message refused
// (the driver may send the same write once more on another connection).
struct Refusal {
  std::optional<AppError> error;
  std::string retry_key;
};
thread_local Refusal refusal;
thread_local Handshake handshake_here;

// The writer a message is named after when no WriterScope names it.
Writer writer_of(std::string_view command) {
  if (command == "insert") return Writer::insert_documents;
  if (command == "update") return Writer::update_many;
  if (command == "delete") return Writer::delete_many;
  if (command == "drop") return Writer::drop_collection;
  if (command == "dropDatabase") return Writer::drop_database;
  if (command == "renameCollection") return Writer::rename_collection;
  if (command == "createIndexes") return Writer::create_index;
  if (command == "dropIndexes" || command == "deleteIndexes") return Writer::drop_index;
  if (command == "create") return Writer::create_collection;
  return Writer::run_command;
}

struct DoorStream : WrappedStream {
  std::shared_ptr<const DoorContext> door;
  ConnectionGate* gate = nullptr;
  std::string host;

  // The reply being read: its length's bytes, then how many are left.
  std::array<std::byte, 4> head{};
  std::size_t head_have = 0;
  std::size_t remaining = 0;
  // The first reply is the handshake's: kept to read it.
  bool reading_handshake = true;
  std::vector<std::byte> handshake_bytes;
  Handshake handshake;

  // The fences of the write whose reply is awaited.
  std::vector<FenceHold> pending;
  // The door refused a message: the driver is told the wait timed out, so
  // that it closes the connection without taking the server for down.
  bool refused = false;
};

DoorStream* door_of(mongoc_stream_t* stream) { return reinterpret_cast<DoorStream*>(stream); }

// The write awaited has its reply: what it held lifts.
void answered(DoorStream* s) {
  if (s->pending.empty()) return;
  for (FenceHold& hold : s->pending) hold.release();
  s->pending.clear();
  if (s->gate != nullptr) s->gate->set_writing(false);
  mark_write_message(false);
}

// The connection ends: a write whose reply did not come is of unknown
// outcome, with what would show it on its server.
void abandoned(DoorStream* s) {
  if (s->pending.empty()) return;
  std::optional<Question> question;
  if (s->handshake.has_connection_id && !s->handshake.process_id.empty()) {
    question = Question{s->host, s->handshake.process_id, s->handshake.connection_id};
  }
  for (FenceHold& hold : s->pending) hold.leave(question);
  s->pending.clear();
  if (s->gate != nullptr) s->gate->set_writing(false);
}

void message_read(DoorStream* s) {
  if (s->reading_handshake) {
    s->reading_handshake = false;
    s->handshake = read_handshake(s->handshake_bytes);
    handshake_here = s->handshake;
    s->handshake_bytes = {};
    if (!s->handshake.process_id.empty()) s->door->saw_process(s->handshake.process_id);
  }
  answered(s);
}

// Follows the replies through the bytes just read.
void consume(DoorStream* s, const std::byte* data, std::size_t len) {
  while (len > 0) {
    if (s->head_have < 4) {
      const std::size_t take = std::min(len, 4 - s->head_have);
      std::memcpy(s->head.data() + s->head_have, data, take);
      if (s->reading_handshake) s->handshake_bytes.insert(s->handshake_bytes.end(), data, data + take);
      s->head_have += take;
      data += take;
      len -= take;
      if (s->head_have == 4) {
        std::uint32_t total = 0;
        std::memcpy(&total, s->head.data(), 4);
        total = BSON_UINT32_FROM_LE(total);
        s->remaining = total > 4 ? total - 4 : 0;
        if (s->remaining == 0) {
          s->head_have = 0;
          message_read(s);
        }
      }
      continue;
    }
    const std::size_t take = std::min(len, s->remaining);
    if (s->reading_handshake) {
      if (s->handshake_bytes.size() + take <= kMostHandshakeBytes) {
        s->handshake_bytes.insert(s->handshake_bytes.end(), data, data + take);
      } else {
        s->handshake_bytes.clear();
      }
    }
    s->remaining -= take;
    data += take;
    len -= take;
    if (s->remaining == 0) {
      s->head_have = 0;
      message_read(s);
    }
  }
}

ssize_t refuse(DoorStream* s, AppError error, std::string retry_key) {
  refusal = Refusal{std::move(error), std::move(retry_key)};
  s->refused = true;
  errno = ECANCELED;
  return -1;
}

ssize_t door_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
  DoorStream* s = door_of(stream);
  std::vector<std::span<const std::byte>> pieces;
  std::size_t total = 0;
  for (std::size_t i = 0; i < iovcnt; ++i) {
    pieces.emplace_back(static_cast<const std::byte*>(iov[i].iov_base), iov[i].iov_len);
    total += iov[i].iov_len;
  }
  if (total == 0) return mongoc_stream_writev(s->inner, iov, iovcnt, timeout_msec);
  JudgedMessage judged = judge_message(pieces);
  // The same write sent once more after the door refused it is refused
  // again; any other message begins a new call.
  if (refusal.error) {
    if (!judged.retry_key.empty() && judged.retry_key == refusal.retry_key) {
      return refuse(s, *refusal.error, judged.retry_key);
    }
    refusal = {};
  }
  mark_write_message(!judged.targets.empty());
  if (judged.targets.empty()) return mongoc_stream_writev(s->inner, iov, iovcnt, timeout_msec);

  // Who writes.
  const WriterScope::Named* scope = WriterScope::current();
  const Writer writer = scope != nullptr ? scope->writer : writer_of(judged.name);
  const Writer what = scope != nullptr ? scope->what : writer;
  CancelToken caller;
  if (scope != nullptr && scope->job) {
    caller = *scope->job;
  } else if (const CancelToken* bound = ThreadCancel::current()) {
    caller = *bound;
  }
  WriteOwner owner{scope != nullptr ? scope->job : std::nullopt, judged.retry_key};

  // A time-series collection's documents go into its buckets: a write
  // there writes the collection the user knows too.
  std::vector<WriteTarget>& targets = judged.targets;
  constexpr std::string_view kBuckets = "system.buckets.";
  for (std::size_t i = 0, n = targets.size(); i < n; ++i) {
    if (targets[i].coll.size() > kBuckets.size() && targets[i].coll.starts_with(kBuckets)) {
      targets.push_back({targets[i].db, targets[i].coll.substr(kBuckets.size())});
    }
  }
  std::sort(targets.begin(), targets.end(),
            [](const WriteTarget& a, const WriteTarget& b) { return std::tie(a.db, a.coll) < std::tie(b.db, b.coll); });
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());

  WriteFences& fences = *s->door->fences;
  for (const WriteTarget& target : targets) {
    if (auto waited = fences.wait_for_fence(target.db, target.coll, writer, caller, owner); !waited) {
      mark_write_message(false);
      return refuse(s, std::move(waited).error(), judged.retry_key);
    }
  }
  std::vector<FenceHold> holds;
  holds.reserve(targets.size());
  for (WriteTarget& target : targets) {
    holds.push_back(
        fences.hold_write(FencedNamespace{std::move(target.db), std::move(target.coll), what, judged.documents},
                          WriteCaller{caller, s->door->closed, owner}));
  }
  if (s->gate != nullptr) s->gate->set_writing(true);
  const ssize_t sent = mongoc_stream_writev(s->inner, iov, iovcnt, timeout_msec);
  if (sent == static_cast<ssize_t>(total) && !judged.unanswered) {
    // Wholly sent: the server runs it whatever happens to the connection;
    // its fences stay until the reply is read.
    s->pending = std::move(holds);
    return sent;
  }
  // A message cut short never runs (the server runs only whole messages);
  // one that gets no reply is left to the server as it is.
  for (FenceHold& hold : holds) hold.release();
  if (s->gate != nullptr) s->gate->set_writing(false);
  mark_write_message(false);
  return sent;
}

ssize_t door_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                   int32_t timeout_msec) {
  DoorStream* s = door_of(stream);
  const ssize_t n = mongoc_stream_readv(s->inner, iov, iovcnt, min_bytes, timeout_msec);
  if (n <= 0) return n;
  std::size_t left = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < iovcnt && left > 0; ++i) {
    const std::size_t take = std::min(left, iov[i].iov_len);
    consume(s, static_cast<const std::byte*>(iov[i].iov_base), take);
    left -= take;
  }
  return n;
}

void door_destroy(mongoc_stream_t* stream) {
  DoorStream* s = door_of(stream);
  abandoned(s);
  mongoc_stream_destroy(s->inner);
  delete s;
}

void door_failed(mongoc_stream_t* stream) {
  DoorStream* s = door_of(stream);
  abandoned(s);
  mongoc_stream_failed(s->inner);
  delete s;
}

bool door_timed_out(mongoc_stream_t* stream) {
  DoorStream* s = door_of(stream);
  return s->refused || mongoc_stream_timed_out(s->inner);
}

// A type the driver does not give its own streams.
constexpr int kDoorStreamType = 0x4d44;

}  // namespace

mongoc_stream_t* open_door(mongoc_stream_t* inner, const mongoc_host_list_t* host,
                           std::shared_ptr<const DoorContext> door, ConnectionGate* gate) {
  auto* s = new DoorStream();
  pass_through(s->vtable, kDoorStreamType);
  s->vtable.destroy = door_destroy;
  s->vtable.failed = door_failed;
  s->vtable.writev = door_writev;
  s->vtable.readv = door_readv;
  s->vtable.timed_out = door_timed_out;
  s->inner = inner;
  s->door = std::move(door);
  s->gate = gate;
  if (host != nullptr) s->host = host->host_and_port;
  return &s->vtable;
}

void DoorContext::saw_process(const std::string& process_id) const {
  constexpr std::size_t kMostProcesses = 64;
  MutexLock lock(mutex_);
  if (std::find(processes_.begin(), processes_.end(), process_id) != processes_.end()) return;
  if (processes_.size() == kMostProcesses) processes_.erase(processes_.begin());
  processes_.push_back(process_id);
}

bool DoorContext::has_seen(std::string_view process_id) const {
  MutexLock lock(mutex_);
  return std::find(processes_.begin(), processes_.end(), process_id) != processes_.end();
}

std::optional<AppError> take_door_refusal() {
  std::optional<AppError> out = std::move(refusal.error);
  refusal = {};
  return out;
}

Handshake last_handshake_here() { return handshake_here; }

}  // namespace mg::mongo
