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
// disconnect) it fences its namespace until its reply has come. Once its
// connection failed after it was sent (a broken link, a time-out) its
// outcome is unknown and the fence stays, with what would show the write
// later (a Question: the server's process and the connection's number),
// until the server is asked and its answer shows that the write can no
// longer land (the asker, set_asker), or the program ends. A fence lifts
// only when its holder lets go or the server has answered, never on a
// timer, since closing a socket does not undo bytes already sent. A fence
// on a database with no collection named (a database's drop, a command
// whose target cannot be told) holds every collection of it; one with no
// database named holds every database.
//
// Whose a write is: only one piece of work's own writes pass each other
// (a job's batches, named by the job's token; the same write sent once
// more, named by its retry key). Every other write, the same page's, the
// same window's or the same agent's, waits for a fence whose outcome is
// unknown.
//
// A writer waits with no time bound, and says so while it waits: each wait
// in progress is listed (fence_waits) and told at its start, at its end,
// and when the user may go ahead (the server cannot say whether the write
// may still land), to whoever watches (watch_fence_waits; the program turns
// them into the "fence-wait" event). The user may cancel it by its id
// (cancel_fence_wait): the writer then fails with "docs.fenceWaitCancelled"
// and writes nothing; or, once the server cannot answer, go ahead
// knowingly (go_ahead_fence_wait): the writer then writes, and the fence
// stays for the others. A writer whose caller has gone (its token
// cancelled) ends with "job.cancelled".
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

// Whose a write is, as the fences see it: the piece of work it is part
// of (a job's token; none: the write is its own alone), and its retry key
// (wire_judge.hpp), with which the same write sent once more passes its
// own fence.
struct WriteOwner {
  std::optional<CancelToken> job;
  std::string retry_key;
};

// The one a write in flight holds on behalf of: while `caller` is not
// cancelled and `closed` (the connection's) is not set, its caller still
// waits for the reply and the hold fences nothing.
struct WriteCaller {
  CancelToken caller;
  std::shared_ptr<const std::atomic<bool>> closed;
  WriteOwner owner;
};

// What would show a write of unknown outcome on its server: the process
// that ran the connection it went on (topologyVersion.processId of the
// connection's handshake) and the server's number for that connection.
// While that server still has the connection or an operation of it, the
// write may still land; once it has neither, it never will.
struct Question {
  std::string host;
  std::string process_id;
  std::int64_t connection_id = 0;
};

// What the server said to a Question.
enum class Answer : std::uint8_t {
  // The connection or an operation of it is still there: ask again later.
  still_there,
  // Neither is there any more: the outcome is settled.
  settled,
  // No answer that could show the write (no connection to that server,
  // a server that does not list its connections, a refusal).
  cannot_tell,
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
  // The outcome of the write is unknown: the fence stays until the server
  // says the write can no longer land (`question`, when there is what to
  // ask) or the program ends (and the exit records it); the hold lets go
  // of it.
  void leave(const std::optional<Question>& question = std::nullopt);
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
  // The outcome of the write waited for is unknown and its server cannot
  // say whether it may still land: the user may go ahead knowingly.
  bool may_go_ahead = false;
  // Told once more when the wait has ended, whatever ended it.
  bool ended = false;
};

// Calls a function with each wait's start and end while it lives (or,
// made by add_asker, keeps an asker).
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
  // of `db`; an empty `db`: any database), however long that takes; fences
  // of writes that are `mine` (the same job's, the same write's) do not
  // count. While it waits, the wait is listed and told to the watchers, as
  // `writer`, the server of a write of unknown outcome is asked (the
  // asker), and a share task that waits gives its place back meanwhile
  // (ShareStepAside). Errors: "job.cancelled" when `token` is cancelled
  // first; "docs.fenceWaitCancelled" {ns, what} when the user cancels the
  // wait (cancel_fence_wait).
  Status wait_for_fence(std::string_view db, std::string_view coll, Writer writer, const CancelToken& token,
                        const WriteOwner& mine = {});

  // Cancels the wait `wait_id`; whether it was still waiting.
  bool cancel_fence_wait(std::string_view wait_id);
  // Lets the wait `wait_id` go ahead past a fence whose server cannot say
  // whether its write may still land; whether it was waiting for one.
  bool go_ahead_fence_wait(std::string_view wait_id);

  // How a wait asks the server of a write of unknown outcome: each client
  // of these fences adds one while it lives (client.hpp), which answers
  // through a connection of its own to that server, or cannot tell.
  // Without any, such a fence stays until the user goes ahead or the
  // program ends. Called on the waiting thread, with no lock held; the
  // first answer other than cannot_tell counts.
  using Asker = std::function<Answer(const Question&, const CancelToken&)>;
  [[nodiscard]] FenceWatch add_asker(Asker asker);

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
    // Its own number, which stays once the hold has let go of it.
    std::uint64_t serial = 0;
    FencedNamespace fenced;
    // Set for a write in flight: whose it is.
    std::optional<WriteCaller> write;
    // Its outcome is unknown: held until the server says otherwise or the
    // program ends.
    bool left = false;
    // What to ask its server; none: nothing can show the write.
    std::optional<Question> question;

    // Whether it holds other writers back: a write in flight only once its
    // caller has stopped waiting for it.
    bool fences() const;
    // The same work's writes never hold each other back.
    bool mine(const WriteOwner* writer) const;
  };
  struct Waiting {
    FenceWait wait;
    bool cancelled = false;
    // The user goes ahead past fences of unknown outcome.
    bool going_ahead = false;
  };
  // The fence that holds a writer back, and what its hold is.
  struct Found {
    FencedNamespace fenced;
    const std::uint64_t* id = nullptr;
    std::uint64_t serial = 0;
    bool unknown = false;
    std::optional<Question> question;
  };
  using Watcher = std::function<void(const FenceWait&)>;
  struct Watching {
    const std::uint64_t* id;
    std::shared_ptr<const Watcher> watcher;
  };

  std::shared_ptr<const std::uint64_t> add(FencedNamespace fenced, std::optional<WriteCaller> write);
  void remove(const std::uint64_t* id);
  void leave(const std::uint64_t* id, const std::optional<Question>& question);
  // Lifts the unknown fence `serial` once its server settled it.
  void settle(std::uint64_t serial);
  void unwatch(const std::uint64_t* id);
  std::optional<Found> find_locked(std::string_view db, std::string_view coll, const WriteOwner* writer,
                                   bool past_unknown) MG_REQUIRES(mutex_);
  // Calls the watchers, outside the lock: one may emit an event.
  void tell(const FenceWait& wait);

  Mutex mutex_;
  CondVarAny changed_;
  std::list<Held> held_ MG_GUARDED_BY(mutex_);
  std::list<Waiting> waiting_ MG_GUARDED_BY(mutex_);
  std::vector<Watching> watching_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_wait_ MG_GUARDED_BY(mutex_) = 0;
  struct Asking {
    const std::uint64_t* id;
    std::shared_ptr<const Asker> asker;
  };
  std::vector<Asking> askers_ MG_GUARDED_BY(mutex_);
  // Asks every asker, outside the lock.
  Answer ask(const Question& question, const CancelToken& token);
};

}  // namespace mg::mongo
