#include "transfer/cursor_reader.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/channel.hpp"
#include "core/thread_name.hpp"
#include "state/job_runner.hpp"
#include "transfer/reply_size.hpp"

namespace mg::transfer {

namespace {
// A chunk waits no longer than this for the rest of its reply: documents of
// a slow reply still reach the job while the next ones are on their way.
constexpr std::chrono::milliseconds kChunkWait{50};
}  // namespace

// What the reader thread and the job share. The channel's last item is an
// error when the cursor failed.
struct CursorReader::Shared {
  Channel<Result<std::vector<std::uint8_t>>> chunks{kChunksAhead};
  std::atomic<bool> abandoned{false};
  // The reader is inside a driver call that may wait for the server.
  std::atomic<bool> in_call{false};
  std::atomic<std::int64_t> cursor_id{0};
};

namespace {

using Shared = CursorReader::Shared;

// The reader thread: reads the cursor and hands its documents on.
void read_cursor(const std::shared_ptr<Shared>& shared, const std::shared_ptr<mongo::Client>& client,
                 const CursorReader::Open& open) {
  auto leased = client->lease_own();
  if (!leased) {
    (void)shared->chunks.send(fail(std::move(leased).error()));
    return;
  }
  auto opened = open(std::move(*leased));
  if (!opened) {
    (void)shared->chunks.send(fail(std::move(opened).error()));
    return;
  }
  mongo::Cursor cursor = std::move(*opened);
  ReplySizer sizer;
  std::vector<std::uint8_t> chunk;
  // Documents still expected in the reply being read: a chunk ends with its
  // reply, so that what arrived reaches the job before the next wait.
  std::uint64_t reply_left = ReplySizer::kFirstBatch;
  auto chunk_started = std::chrono::steady_clock::now();
  auto hand_on = [&]() -> bool {
    if (chunk.empty()) return true;
    return shared->chunks.send(std::exchange(chunk, {})) == SendResult::sent;
  };
  for (;;) {
    shared->in_call.store(true, std::memory_order_relaxed);
    auto doc = cursor.next();
    shared->in_call.store(false, std::memory_order_relaxed);
    shared->cursor_id.store(cursor.id(), std::memory_order_relaxed);
    if (shared->abandoned.load()) {
      // The job is gone, maybe in the middle of this reply: the connection
      // is closed rather than kept.
      std::move(cursor).take_lease().discard();
      return;
    }
    if (!doc) {
      if (hand_on()) (void)shared->chunks.send(fail(std::move(doc).error()));
      return;
    }
    if (*doc == nullptr) {
      (void)hand_on();
      return;
    }
    const bson_t* d = *doc;
    if (chunk.empty()) {
      chunk.reserve(CursorReader::kChunkBytes + d->len);
      chunk_started = std::chrono::steady_clock::now();
    }
    const std::uint8_t* data = bson_get_data(d);
    chunk.insert(chunk.end(), data, data + d->len);
    sizer.seen(cursor, d->len);
    bool end_of_reply = false;
    if (reply_left <= 1) {
      end_of_reply = true;
      reply_left = cursor.batch_size();
    } else {
      --reply_left;
    }
    if (end_of_reply || chunk.size() >= CursorReader::kChunkBytes ||
        std::chrono::steady_clock::now() - chunk_started >= kChunkWait) {
      if (!hand_on()) return;  // the job is gone; this connection is idle
    }
  }
}

// Kills an abandoned cursor from a pooled connection, so that the server
// stops its work and the reader's call returns.
void kill_cursor(const std::shared_ptr<mongo::Client>& client, const std::string& db, const std::string& coll,
                 std::int64_t id) {
  std::thread([client, db, coll, id] {
    set_current_thread_name("mg-cursor-kill");
    auto lease = client->lease();
    if (lease) (void)mongo::Cursor::kill(*lease, db, coll, id);
  }).detach();
}

}  // namespace

CursorReader::CursorReader(mongo::Client& client, std::string db, std::string coll, Open open)
    : shared_(std::make_shared<Shared>()),
      client_(client.shared_from_this()),
      db_(std::move(db)),
      coll_(std::move(coll)) {
  thread_ = std::thread([shared = shared_, client = client_, open = std::move(open)] {
    set_current_thread_name("mg-cursor-read");
    read_cursor(shared, client, open);
    shared->chunks.close();
  });
}

CursorReader::~CursorReader() {
  if (drained_) {
    // Everything was handed on and the thread has ended its cursor.
    thread_.join();
    return;
  }
  if (ended_) {
    // The cursor failed: the thread ends it on its own time.
    thread_.detach();
    return;
  }
  shared_->abandoned.store(true);
  shared_->chunks.close();
  const std::int64_t id = shared_->cursor_id.load(std::memory_order_relaxed);
  if (shared_->in_call.load(std::memory_order_relaxed) && id != 0) kill_cursor(client_, db_, coll_, id);
  thread_.detach();
}

Result<const bson_t*> CursorReader::next(const CancelToken& token) {
  while (offset_ >= chunk_.size()) {
    if (ended_) return static_cast<const bson_t*>(nullptr);
    auto received = shared_->chunks.receive(token);
    if (received.status() == ReceiveStatus::cancelled) return fail(state::job_cancelled());
    if (received.status() != ReceiveStatus::received) {
      ended_ = true;
      drained_ = true;
      return static_cast<const bson_t*>(nullptr);
    }
    if (!*received) {
      ended_ = true;
      return fail(std::move(*received).error());
    }
    chunk_ = std::move(**received);
    offset_ = 0;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, chunk_.data() + offset_, sizeof length);
  length = BSON_UINT32_FROM_LE(length);
  bson_init_static(&view_, chunk_.data() + offset_, length);
  offset_ += length;
  return static_cast<const bson_t*>(&view_);
}

}  // namespace mg::transfer
