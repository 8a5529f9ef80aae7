#pragma once
// The fence on a namespace's writers: work that may still write into a
// collection and cannot be stopped (a batch wholly sent, whose reply has
// not come: the server runs it whatever the client does) holds a fence on
// it, and every writer of that collection waits until no fence holds it
// (jobs: import and restore; the data view: drops, rename, insert,
// replace, delete, bulk update; the write tools of the copilot and of the
// MCP endpoint). A fence lifts only when its holder lets go, that is when
// the work's reply has come; never on a timer, since closing a socket does
// not undo bytes already sent.
//
// Collections are told apart by their namespace alone: two connection
// strings may name one server (an alias, a relay), and a fence that holds a
// writer of another server's collection of the same name costs a wait,
// while one that misses a server lets a cancelled job's batches land after
// the next writer's drop.
//
// Thread-safety: every function may be called from any thread; a FenceHold
// belongs to one owner at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"

namespace mg::state {

// What holds a namespace's writers back.
struct FencedNamespace {
  std::string db;
  std::string coll;
  // The work whose writes may still land ("import", "restore", ...).
  std::string what;
  // How many documents it may still write.
  std::uint64_t documents = 0;

  std::string ns() const { return db + "." + coll; }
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

// Fences `fenced.db`.`fenced.coll` until the hold is released.
[[nodiscard]] FenceHold hold_fence(FencedNamespace fenced);

// Whether a fence holds `db`.`coll`; an empty `coll` asks for any
// collection of `db` (a database's drop).
bool is_fenced(std::string_view db, std::string_view coll);

// How long a writer that nobody follows (a page's call, a tool call) waits
// for a fence before it answers that the namespace is fenced.
inline constexpr std::chrono::seconds kWriterFenceWait{5};

// Waits until no fence holds `db`.`coll` (an empty `coll`: any collection
// of `db`). `waiting`, when set, is called once, before the first wait,
// with the fence found. Errors: "job.cancelled" when `token` is cancelled
// first; "docs.fenced" {ns, what, documents} when `deadline` passes first.
Status wait_for_fence(std::string_view db, std::string_view coll, const CancelToken& token, Deadline deadline,
                      const std::function<void(const FencedNamespace&)>& waiting = {});

// What a writer that nobody follows does before it writes `db`.`coll`:
// wait_for_fence with a deadline kWriterFenceWait away, so that its caller
// is told why it cannot write yet ("docs.fenced") rather than left waiting.
// The wait ends with "job.cancelled" when the token of the call running on
// this thread is cancelled (its caller has gone), or `token` in the second
// form.
Status wait_before_writing(std::string_view db, std::string_view coll);
Status wait_before_writing(std::string_view db, std::string_view coll, const CancelToken& token);

// Every fence held now, in the order they were taken.
std::vector<FencedNamespace> fenced_namespaces();

}  // namespace mg::state
