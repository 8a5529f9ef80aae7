#pragma once
// The pages of the loopback host: every browser tab that loads the interface
// is a page of its own, named by an id it makes when it starts (a reload
// makes a new one). Each page has its own socket, subscriptions and
// channels, so two tabs work side by side.
//
// A page's socket may drop and come back (the page opens a new one): every
// message carries a number ("n"), the page keeps its latest messages
// (bounded by bytes), and a socket that comes back with the number it saw
// last gets what came after, so the page keeps its subscriptions and
// channels without a gap. When what it missed is no longer kept, it is
// started afresh instead. A page whose socket stays away for the grace time
// (closed, reloaded) has ended: its subscriptions go, and what it started
// on the back end and left running (performance monitors, pattern captures,
// terminals, copilot turns) is stopped, unless another live page runs the
// same monitor.
//
// A page is held by the socket that made it: its hello gives the page a
// key (256 random bits), and only a socket that names that key may take
// the page over later; any other naming its id is refused. Pages are
// bounded in number, and a new one always gets in: the page away longest
// makes room first, then the page with its socket but no call in flight
// idle longest, then the one idle longest; a page pushed out is told so
// before its socket closes (it comes back when its user calls again).
//
// Thread safety: every function may be called from any thread. Lock order:
// DoorPages::mutex_ before DoorPage::mutex_; nothing is called out of either
// lock (socket sends only queue).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/page.hpp"
#include "net/http_server.hpp"

namespace mg::host {

// A command that ends what a page started, run when the page has ended.
struct PageCleanup {
  std::string command;
  mg::Json args;
};

class DoorPage : public ipc::Page {
 public:
  // The latest messages kept for a socket that comes back, at most.
  static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

  // The page's times are read on `clock`.
  DoorPage(std::string id, std::shared_ptr<const mg::Clock> clock, std::string key = {})
      : id_(std::move(id)),
        key_(std::move(key)),
        clock_(std::move(clock)),
        away_since_(clock_->now()),
        active_at_(clock_->now()) {}
  const std::string& id() const { return id_; }
  // What a socket must name to take the page over.
  const std::string& key() const { return key_; }

  // A call of the page begins, or has been answered (and its answer written).
  void call_begun();
  void call_ended();
  // How readily the page gives way to a new one: lower goes first.
  struct Standing {
    int rank = 0;  // 0: away, 1: no call in flight, 2: calls in flight
    Deadline since{};
  };
  Standing standing();
  // Ends the page for a newcomer: it is told why, then its socket closes.
  void push_out();

  void deliver(std::uint64_t callback, const mg::Json& payload) override;

  // Whether a socket that saw the messages up to `last_seen` (none: it saw
  // nothing) can go on without a gap.
  bool can_resume(std::optional<std::uint64_t> last_seen);
  // The page's socket from now on; an older one ends. The kept messages
  // after `last_seen` go out first.
  void attach(std::shared_ptr<net::WebSocket> socket, std::optional<std::uint64_t> last_seen);
  // A socket of the page has ended (either side).
  void stream_closed();
  // Whether the page has had no socket for `grace` by `now`, or has ended.
  bool expired(Deadline now, std::chrono::milliseconds grace);
  // Since when the page has had no open socket; empty while it has one.
  std::optional<Deadline> away_since();
  // Ends the page: its socket closes, later messages are dropped.
  void end();

  // Whether the page keeps count of calls of `command`.
  static bool tracks(std::string_view command);
  // Bookkeeping of what the page starts, from its calls: `command` was
  // called with `args` and answered `result` (null: it failed).
  void call_started(std::string_view command, const mg::Json& args);
  void call_answered(std::string_view command, const mg::Json& args, const mg::Json* result);

  // What the page left running. `monitors` and `captures` are the
  // connections whose monitor or capture the page started.
  struct Work {
    std::set<std::string> monitors;
    std::set<std::string> captures;
    std::set<std::string> shells;
    // Copilot turns in progress, by channel: the chat, once known.
    std::map<std::uint64_t, std::optional<std::string>> turns;
  };
  Work work();

 private:
  bool can_resume_locked(std::optional<std::uint64_t> last_seen) const MG_REQUIRES(mutex_);

  const std::string id_;
  const std::string key_;
  const std::shared_ptr<const mg::Clock> clock_;
  Mutex mutex_;
  std::shared_ptr<net::WebSocket> stream_ MG_GUARDED_BY(mutex_);
  // The latest messages by number, oldest first; `kept_bytes_` in all.
  std::deque<std::pair<std::uint64_t, std::string>> kept_ MG_GUARDED_BY(mutex_);
  std::size_t kept_bytes_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_number_ MG_GUARDED_BY(mutex_) = 1;
  bool ended_ MG_GUARDED_BY(mutex_) = false;
  std::optional<Deadline> away_since_ MG_GUARDED_BY(mutex_);
  std::size_t calls_ MG_GUARDED_BY(mutex_) = 0;
  Deadline active_at_ MG_GUARDED_BY(mutex_);
  Work work_ MG_GUARDED_BY(mutex_);
};

class DoorPages {
 public:
  struct Options {
    // How long a page may be without its socket before it has ended.
    std::chrono::milliseconds grace{10000};
    // Pages at once; a new page beyond them pushes one out (see above).
    std::size_t max_pages = 32;
    // The time the grace is kept on; never null.
    std::shared_ptr<const mg::Clock> clock;
  };
  using Run = std::function<void(PageCleanup)>;

  // `run` carries out the cleanups of ended pages (on the registry's own
  // thread); `events` loses their subscriptions.
  DoorPages(Options options, ipc::EventSink& events, Run run);
  ~DoorPages();
  DoorPages(const DoorPages&) = delete;
  DoorPages& operator=(const DoorPages&) = delete;

  // The page `id` for a socket that opens now naming `key`, having seen
  // the messages up to `last_seen`: the one it had (`fresh` false) or a new
  // one, when it had none or cannot go on without a gap. Null when the
  // registry stops; `held` set (and null) when a live page has that id and
  // `key` is not its key.
  std::shared_ptr<DoorPage> open(const std::string& id, std::string_view key, std::optional<std::uint64_t> last_seen,
                                 bool& fresh, bool& held);
  // The live page `id`, or null.
  std::shared_ptr<DoorPage> find(std::string_view id);
  // Ends every page now, without running cleanups (the program stops).
  void stop();

 private:
  void reap();
  // Starts the thread that ends pages gone for their grace, unless it runs;
  // false when the system makes no thread.
  bool start_reaper() MG_REQUIRES(mutex_);
  // Ends `gone`, which has left the map, and runs what undoes its work.
  void finish(const std::vector<std::shared_ptr<DoorPage>>& gone);

  Options options_;
  ipc::EventSink& events_;
  Run run_;
  Mutex mutex_;
  // Cancelled when the registry stops: ends the reaper's wait.
  CancelToken stop_;
  bool stopping_ MG_GUARDED_BY(mutex_) = false;
  std::map<std::string, std::shared_ptr<DoorPage>, std::less<>> pages_ MG_GUARDED_BY(mutex_);
  OwnedThread reaper_ MG_GUARDED_BY(mutex_);
};

// Whether `id` may name a page: 8 to 64 letters, digits, "-" or "_".
bool valid_page_id(std::string_view id);

}  // namespace mg::host
