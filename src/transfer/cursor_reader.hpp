#pragma once
// A dump's or an export's cursor, read on a thread of its own.
//
// The driver blocks while it waits for a reply, and a connection belongs to
// one thread at a time. So the reader thread owns the cursor and a
// connection of its own (mongo::Client::lease_own), reads the documents and
// hands them on in chunks through a bounded channel, and the job waits on
// that channel together with its cancel token. A job that stops (cancelled,
// or failing at its file) ends the reading at once, whatever the server is
// doing: the chunks waiting are dropped, the reader's connection is closed
// (mongo::ConnectionGate), so its call returns at once and the server stops
// the operation of a client that left, and from another connection the
// cursor is killed (killCursors) and the operation in flight too (killOp on
// its opid, where the user may; server_cleanup.hpp). The reader thread is
// joined when the destructor returns after a reading that ended; one that
// was ended is handed to the keeper of left work (left_work_keeper.hpp),
// which waits for it and then starts that clean-up, so that the job never
// waits for the driver. A disconnect closes the reader's connection the
// same way: next() then fails with "conn.notConnected".

// Replies are sized from the documents read (ReplySizer), never held small
// for the sake of a cancel.
//
// Memory: the driver's reply (near ReplySizer::kTargetBytes, below
// ReplySizer::kCeilingBytes) and at most kChunksAhead chunks waiting, each
// of kChunkBytes and one document more at the most, plus the chunk the job
// reads.
//
// One thread owns a CursorReader.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/cursor.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {

class CursorReader {
 public:
  // Opens the cursor on the reader's connection (nothing is sent before its
  // first next()). Called once, on the reader thread.
  using Open = std::function<Result<mongo::Cursor>(mongo::Lease)>;

  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  static constexpr std::size_t kChunksAhead = 4;

  // Starts reading the cursor that `open` opens on `db`.`coll` (the names
  // under which the cursor is killed); an ended reading's end goes to
  // `keeper`.
  CursorReader(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::string coll, Open open);
  // Ends a reading that has not ended (see above).
  CursorReader(const CursorReader&) = delete;
  CursorReader& operator=(const CursorReader&) = delete;
  ~CursorReader();

  // The next document, valid until the next call; null at the end of the
  // cursor. "job.cancelled" as soon as the token is cancelled, whether or
  // not a reply is on its way; the cursor's error once the documents before
  // it are read.
  Result<const bson_t*> next(const CancelToken& token);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  LeftWorkKeeper& keeper_;
  std::shared_ptr<mongo::Client> client_;
  std::string db_;
  std::string coll_;
  std::shared_ptr<mongo::ConnectionGate> gate_;
  OwnedThread thread_;
  std::vector<std::uint8_t> chunk_;
  std::size_t offset_ = 0;
  bson_t view_{};
  bool ended_ = false;    // the end or the error was read
  bool drained_ = false;  // the channel was read to its close
};

}  // namespace mg::transfer
