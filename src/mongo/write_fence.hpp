#pragma once
// The fence on a namespace's writers: a write whose outcome its caller
// does not know (a message wholly sent, whose reply has not come: the
// server runs it whatever the client does) holds a fence on what it
// writes, and every writer of that namespace waits until no fence holds it.
// Every write passes the gate of this layer (write_gate.hpp), which holds
// each write's namespace from before it is sent until its reply has come,
// and makes every write wait for the fences of what it writes first.
//
// The fences are one WriteFences object per application: its runtime makes
// it (app/runtime.hpp), each client it opens keeps it (ClientOptions), and
// the gate takes it from the client it writes with. Two clients fence each
// other's writers only when they were given the same fences; a client made
// without any has fences of its own, so no write passes ungated.
//
// A write in flight whose caller still waits for it (its token not
// cancelled, its connection not closed) is a write like any other: others
// do not wait for it. Once its caller has stopped waiting (a cancel, a
// disconnect) it fences its namespace until its reply has come; once its
// connection failed after it was sent (a broken link, a time-out) its
// outcome stays unknown, and so does the fence, until the program ends.
// A fence lifts only when its holder lets go, never on a timer, since
// closing a socket does not undo bytes already sent. A fence on a
// database with no collection named (a database's drop, a command whose
// target cannot be told) holds every collection of it.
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
// Thread-safety: every member of WriteFences may be called from any
// thread; a FenceHold and a FenceWatch belong to one owner at a time, and
// each keeps its fences alive. Watchers are called on the writer's thread,
// with no lock held.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"

namespace mg::mongo {

// Who writes, and so who waits for a fence or whose writes a fence is
// named after. Each has one text form (writer_name), the one the interface
// and the exit's record show: the event "fence-wait" and the error
// "docs.fenceWaitCancelled" carry it.
enum class Writer : std::uint8_t {
  import,
  restore,
  drop_collection,
  drop_database,
  rename_collection,
  insert_documents,
  replace_document,
  delete_document,
  update_many,
  delete_many,
  tool_insert,
  tool_update,
  run_command,
  create_index,
  drop_index,
  create_collection,
};

// Each writer with its text form; kWriterNames follows from it.
inline constexpr std::pair<Writer, std::string_view> kWriterTexts[] = {
    {Writer::import, "import"},
    {Writer::restore, "restore"},
    {Writer::drop_collection, "dropCollection"},
    {Writer::drop_database, "dropDatabase"},
    {Writer::rename_collection, "renameCollection"},
    {Writer::insert_documents, "insertDocuments"},
    {Writer::replace_document, "replaceDocument"},
    {Writer::delete_document, "deleteDocument"},
    {Writer::update_many, "updateMany"},
    {Writer::delete_many, "deleteMany"},
    {Writer::tool_insert, "toolInsert"},
    {Writer::tool_update, "toolUpdate"},
    {Writer::run_command, "runCommand"},
    {Writer::create_index, "createIndex"},
    {Writer::drop_index, "dropIndex"},
    {Writer::create_collection, "createCollection"},
};

// Whether kWriterTexts lists every writer once, in its enumeration's order.
consteval bool writer_texts_in_order() {
  for (std::size_t i = 0; i < std::size(kWriterTexts); ++i) {
    if (static_cast<std::size_t>(kWriterTexts[i].first) != i) return false;
  }
  return std::size(kWriterTexts) == static_cast<std::size_t>(Writer::create_collection) + 1;
}
static_assert(writer_texts_in_order(), "kWriterTexts lists every Writer once, in order");

// The text forms in the order of Writer's values, as ipc's enumerated()
// takes them.
inline constexpr auto kWriterNames = [] {
  std::array<std::string_view, std::size(kWriterTexts)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kWriterTexts[i].second;
  return names;
}();

constexpr std::string_view writer_name(Writer writer) { return kWriterNames[static_cast<std::size_t>(writer)]; }

// What holds a namespace's writers back.
struct FencedNamespace {
  std::string db;
  // Empty: every collection of `db`.
  std::string coll;
  // The work whose writes may still land (an import, a restore, a page's
  // write ...).
  Writer what = Writer::import;
  // How many documents it may still write.
  std::uint64_t documents = 0;

  std::string ns() const { return coll.empty() ? db : db + "." + coll; }
};

// The one a write in flight holds on behalf of: while `caller` is not
// cancelled and `closed` (the connection's) is not set, its caller still
// waits for the reply and the hold fences nothing.
struct WriteCaller {
  CancelToken caller;
  std::shared_ptr<const std::atomic<bool>> closed;
};

class WriteFences;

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
  // The outcome of the write is unknown: the fence stays until the
  // program ends (and the exit records it); the hold lets go of it.
  void leave();
  bool held() const { return id_ != nullptr; }

 private:
  friend class WriteFences;
  FenceHold(std::shared_ptr<WriteFences> fences, std::shared_ptr<const std::uint64_t> id)
      : fences_(std::move(fences)), id_(std::move(id)) {}
  std::shared_ptr<WriteFences> fences_;
  std::shared_ptr<const std::uint64_t> id_;
};

// One writer's wait for a fence: the fence it found first, and who waits.
struct FenceWait {
  std::string wait_id;
  FencedNamespace fence;
  Writer writer = Writer::import;
  // Told once more when the wait has ended, whatever ended it.
  bool ended = false;
};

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
  friend class WriteFences;
  FenceWatch(std::shared_ptr<WriteFences> fences, std::shared_ptr<const std::uint64_t> id)
      : fences_(std::move(fences)), id_(std::move(id)) {}
  void stop();
  std::shared_ptr<WriteFences> fences_;
  std::shared_ptr<const std::uint64_t> id_;
};

// The fences of one application's writes, and the waits for them. Always
// held through a std::shared_ptr (make()): its holds and watches keep it.
class WriteFences : public std::enable_shared_from_this<WriteFences> {
  struct Token {};

 public:
  static std::shared_ptr<WriteFences> make() { return std::make_shared<WriteFences>(Token{}); }
  explicit WriteFences(Token /*unused*/) {}
  WriteFences(const WriteFences&) = delete;
  WriteFences& operator=(const WriteFences&) = delete;

  // Fences `fenced.db`.`fenced.coll` (an empty `coll`: all of `fenced.db`)
  // until the hold is released.
  [[nodiscard]] FenceHold hold_fence(FencedNamespace fenced);

  // Holds `fenced` for a write in flight: it fences only once its caller no
  // longer waits for it (see WriteCaller), or once left (FenceHold::leave).
  [[nodiscard]] FenceHold hold_write(FencedNamespace fenced, WriteCaller caller);

  // Whether a fence holds `db`.`coll`; an empty `coll` asks for any
  // collection of `db` (a database's drop).
  bool is_fenced(std::string_view db, std::string_view coll);

  // Waits until no fence holds `db`.`coll` (an empty `coll`: any collection
  // of `db`), however long that takes; fences held for writes made under
  // `token` itself (the writer's own earlier writes) do not count. While it
  // waits, the wait is listed and told to the watchers, as `writer`, and a
  // share task that waits gives its place back meanwhile (ShareStepAside).
  // Errors: "job.cancelled" when `token` is cancelled first;
  // "docs.fenceWaitCancelled" {ns, what} when the user cancels the wait
  // (cancel_fence_wait).
  Status wait_for_fence(std::string_view db, std::string_view coll, Writer writer, const CancelToken& token);

  // Cancels the wait `wait_id`; whether it was still waiting.
  bool cancel_fence_wait(std::string_view wait_id);

  // The waits in progress, in the order they began.
  std::vector<FenceWait> fence_waits();

  // `watcher` is called with each wait as it begins and, `ended` set, as it
  // ends, until the watch is destroyed (a call under way may still finish).
  [[nodiscard]] FenceWatch watch_fence_waits(std::function<void(const FenceWait&)> watcher);

  // Every fence held now, in the order they were taken, writes in flight
  // whose caller still waits included: what the program's exit cannot know.
  std::vector<FencedNamespace> fenced_namespaces();

 private:
  friend class FenceHold;
  friend class FenceWatch;

  struct Held {
    const std::uint64_t* id;
    FencedNamespace fenced;
    // Set for a write in flight: whose it is.
    std::optional<WriteCaller> write;
    // Its outcome is unknown for good: held until the program ends.
    bool left = false;

    // Whether it holds other writers back: a write in flight only once its
    // caller has stopped waiting for it.
    bool fences() const;
    // A writer's own writes never hold it back.
    bool mine(const CancelToken* writer) const;
  };
  struct Waiting {
    FenceWait wait;
    bool cancelled = false;
  };
  using Watcher = std::function<void(const FenceWait&)>;
  struct Watching {
    const std::uint64_t* id;
    std::shared_ptr<const Watcher> watcher;
  };

  std::shared_ptr<const std::uint64_t> add(FencedNamespace fenced, std::optional<WriteCaller> write);
  void remove(const std::uint64_t* id);
  void leave(const std::uint64_t* id);
  void unwatch(const std::uint64_t* id);
  std::optional<FencedNamespace> find_locked(std::string_view db, std::string_view coll, const CancelToken* writer)
      MG_REQUIRES(mutex_);
  // Calls the watchers, outside the lock: one may emit an event.
  void tell(const FenceWait& wait);

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Held> held_ MG_GUARDED_BY(mutex_);
  std::list<Waiting> waiting_ MG_GUARDED_BY(mutex_);
  std::vector<Watching> watching_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_wait_ MG_GUARDED_BY(mutex_) = 0;
};

}  // namespace mg::mongo
