#pragma once
// The fence on a namespace's writers: work that may still write into a
// collection and cannot be stopped (a batch wholly sent, whose reply has
// not come: the server runs it whatever the client does) holds a fence on
// it, and every writer of that collection waits until no fence holds it
// (jobs: import and restore; the data view: drops, rename, insert,
// replace, delete, bulk update; the write tools of the copilot and of the
// MCP endpoint). A fence lifts only when its holder lets go, that is when
// the work's reply has come; never on a timer, since closing a socket does
// not undo bytes already sent. A fence on a database with no collection
// named (a database's drop) holds every collection of it.
//
// A writer waits with no time bound, and says so while it waits: each wait
// in progress is listed (fence_waits) and told at its start and at its end
// to whoever watches (watch_fence_waits; the program turns them into the
// "fence-wait" event), and the user may cancel it by its id
// (cancel_fence_wait): the writer then fails with "docs.fenceWaitCancelled"
// and writes nothing. A writer whose caller has gone (its token cancelled)
// ends with "job.cancelled".
//
// Collections are told apart by their namespace alone: two connection
// strings may name one server (an alias, a relay), and a fence that holds a
// writer of another server's collection of the same name costs a wait,
// while one that misses a server lets a cancelled job's batches land after
// the next writer's drop.
//
// Thread-safety: every function may be called from any thread; a FenceHold
// and a FenceWatch belong to one owner at a time. Watchers are called on
// the writer's thread, with no lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace mg::state {

// What holds a namespace's writers back.
struct FencedNamespace {
  std::string db;
  // Empty: every collection of `db`.
  std::string coll;
  // The work whose writes may still land ("import", "restore", ...).
  std::string what;
  // How many documents it may still write.
  std::uint64_t documents = 0;

  std::string ns() const { return coll.empty() ? db : db + "." + coll; }
};

// A fence held while it lives; moving hands it on.
class FenceHold {
 public:
  FenceHold() = default;
  FenceHold(FenceHold&& other) noexcept = default;
  FenceHold& operator=(FenceHold&& other) noexcept;
  FenceHold(const FenceHold&) = delete;
  FenceHold& operator=(const FenceHold&) = delete;
  // Lifts the fence (when no other hold keeps the namespace).
  ~FenceHold();
  void release();
  bool held() const { return id_ != nullptr; }

 private:
  friend FenceHold hold_fence(FencedNamespace fenced);
  explicit FenceHold(std::shared_ptr<const std::uint64_t> id) : id_(std::move(id)) {}
  std::shared_ptr<const std::uint64_t> id_;
};

// Fences `fenced.db`.`fenced.coll` (an empty `coll`: all of `fenced.db`)
// until the hold is released.
[[nodiscard]] FenceHold hold_fence(FencedNamespace fenced);

// Whether a fence holds `db`.`coll`; an empty `coll` asks for any
// collection of `db` (a database's drop).
bool is_fenced(std::string_view db, std::string_view coll);

// Who waits for a fence, as the interface names it.
namespace writers {
inline constexpr std::string_view kImport = "import";
inline constexpr std::string_view kRestore = "restore";
inline constexpr std::string_view kDropCollection = "dropCollection";
inline constexpr std::string_view kDropDatabase = "dropDatabase";
inline constexpr std::string_view kRenameCollection = "renameCollection";
inline constexpr std::string_view kInsertDocuments = "insertDocuments";
inline constexpr std::string_view kReplaceDocument = "replaceDocument";
inline constexpr std::string_view kDeleteDocument = "deleteDocument";
inline constexpr std::string_view kUpdateMany = "updateMany";
inline constexpr std::string_view kDeleteMany = "deleteMany";
inline constexpr std::string_view kToolInsert = "toolInsert";
inline constexpr std::string_view kToolUpdate = "toolUpdate";
// Every name above, for the interface's closed list.
std::vector<std::string> all();
}  // namespace writers

// One writer's wait for a fence: the fence it found first, and who waits.
struct FenceWait {
  std::string wait_id;
  FencedNamespace fence;
  std::string writer;
  // Told once more when the wait has ended, whatever ended it.
  bool ended = false;
};

// Waits until no fence holds `db`.`coll` (an empty `coll`: any collection
// of `db`), however long that takes. While it waits, the wait is listed
// and told to the watchers, as `writer`. Errors: "job.cancelled" when
// `token` is cancelled first; "docs.fenceWaitCancelled" {ns, what} when the
// user cancels the wait (cancel_fence_wait).
Status wait_for_fence(std::string_view db, std::string_view coll, std::string_view writer, const CancelToken& token);

// What a writer that no job runs (a page's call, a tool call) does before
// it writes `db`.`coll`: wait_for_fence with the token of the call running
// on this thread (its caller gone, the wait ends), or none.
Status wait_before_writing(std::string_view db, std::string_view coll, std::string_view writer);

// Cancels the wait `wait_id`; whether it was still waiting.
bool cancel_fence_wait(std::string_view wait_id);

// The waits in progress, in the order they began.
std::vector<FenceWait> fence_waits();

// Calls a function with each wait's start and end while it lives.
class FenceWatch {
 public:
  FenceWatch() = default;
  FenceWatch(FenceWatch&& other) noexcept = default;
  FenceWatch& operator=(FenceWatch&& other) noexcept;
  FenceWatch(const FenceWatch&) = delete;
  FenceWatch& operator=(const FenceWatch&) = delete;
  ~FenceWatch();

 private:
  friend FenceWatch watch_fence_waits(std::function<void(const FenceWait&)> watcher);
  explicit FenceWatch(std::shared_ptr<const std::uint64_t> id) : id_(std::move(id)) {}
  void stop();
  std::shared_ptr<const std::uint64_t> id_;
};

// `watcher` is called with each wait as it begins and, `ended` set, as it
// ends, until the watch is destroyed (a call under way may still finish).
[[nodiscard]] FenceWatch watch_fence_waits(std::function<void(const FenceWait&)> watcher);

// Every fence held now, in the order they were taken.
std::vector<FencedNamespace> fenced_namespaces();

}  // namespace mg::state
