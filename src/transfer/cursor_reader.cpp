#include "transfer/cursor_reader.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "core/channel.hpp"
#include "core/wait.hpp"
#include "mongo/listings.hpp"
#include "state/job_runner.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/reply_size.hpp"
#include "transfer/server_cleanup.hpp"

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
  std::atomic<std::int64_t> cursor_id{0};
  // The server's number for the reader's connection (from its handshake);
  // 0 until known.
  std::atomic<std::int64_t> server_connection{0};
};

namespace {

using Shared = CursorReader::Shared;

// The reader thread: reads the cursor and hands its documents on.
void read_cursor(const std::shared_ptr<Shared>& shared, const std::shared_ptr<mongo::Client>& client,
                 Result<mongo::Lease> leased, const CursorReader::Open& open) {
  auto failure = [&](AppError error) {
    if (client->is_shut_down()) error = AppError("conn.notConnected");
    (void)shared->chunks.send(fail(std::move(error)));
  };
  if (!leased) return failure(std::move(leased).error());
  shared->server_connection.store(mongo::server_connection_id(*leased));
  auto opened = open(std::move(*leased));
  if (!opened) return failure(std::move(opened).error());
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
    auto doc = cursor.next();
    shared->cursor_id.store(cursor.id(), std::memory_order_relaxed);
    if (shared->abandoned.load()) {
      // The job is gone, maybe in the middle of this reply: the connection
      // is closed rather than kept.
      std::move(cursor).take_lease().discard();
      return;
    }
    if (!doc) {
      if (hand_on()) failure(std::move(doc).error());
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

// How long the reader thread is waited for once its connection is closed;
// only a connect that cannot be cut short (a name lookup) lasts longer.
constexpr std::chrono::seconds kReaderEndWait{2};

}  // namespace

CursorReader::CursorReader(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::string coll, Open open)
    : shared_(std::make_shared<Shared>()),
      keeper_(keeper),
      client_(client.shared_from_this()),
      db_(std::move(db)),
      coll_(std::move(coll)) {
  auto leased = client_->lease_own();
  if (leased) gate_ = leased->gate();
  auto started = OwnedThread::start(
      "mg-cursor-read",
      [shared = shared_, client = client_, leased = std::move(leased), open = std::move(open)]() mutable {
        read_cursor(shared, client, std::move(leased), open);
        shared->chunks.close();
      },
      // A reader that throws ends the reading as a failed cursor does: its
      // failure is the channel's last item.
      [shared = shared_](const AppError& error) {
        (void)shared->chunks.send(fail(error));
        shared->chunks.close();
      });
  if (!started) {
    // The job reads the refusal as the cursor's failure.
    (void)shared_->chunks.send(fail(std::move(started).error()));
    shared_->chunks.close();
    return;
  }
  thread_ = std::move(*started);
}

CursorReader::~CursorReader() {
  if (drained_ || ended_) {
    // Everything was handed on, or the cursor failed: the thread ends its
    // cursor on its own.
    thread_.join();
    return;
  }
  shared_->abandoned.store(true);
  shared_->chunks.close();
  if (gate_) gate_->close();
  // The reader's call returns once its connection is closed, but the driver
  // may first pause and try the read again (on a connection the gate closes
  // at once), so the job does not wait for it: the reader's end, and then
  // the clean-up on the server, which needs the cursor the reader may still
  // learn, go to the keeper of left work.
  auto reader = std::make_shared<OwnedThread>(std::move(thread_));
  auto started = OwnedThread::start(
      // The keeper joins this thread before it goes.
      "mg-cursor-end",
      [reader, keeper = &keeper_, client = client_, db = db_, coll = coll_, shared = shared_]() mutable {
        if (reader->wait(CancelToken(), deadline_after(kReaderEndWait)) == WaitResult::ready) {
          reader->join();
        } else {
          // Left at a connect that cannot be cut short: the keeper joins it.
          keeper->hand_over(std::move(*reader));
        }
        clean_up_on_server(*keeper, client, db, coll, shared->cursor_id.load(), shared->server_connection.load());
      });
  if (started) {
    keeper_.hand_over(std::move(*started));
  } else {
    // No thread for the clean-up: the keeper joins the reader, and the
    // server ends the cursor at its own time-out.
    keeper_.hand_over(std::move(*reader));
  }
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
