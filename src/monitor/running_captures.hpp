#pragma once
// The captures this copy of the program runs, per server, and the tests of
// what a server holds that both the captures and the sweep of what was left
// go by.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.hpp"
#include "monitor/capture_journal.hpp"

namespace mg::monitor::detail {

// Whether a server that holds `current` holds one of `marks`: its sample
// rate is one of them, and its slowms 0 where the reading gives one. A
// reading without a sample rate shows no mark (see judge()).
bool holds_mark(const ProfilerReading& current, const std::vector<double>& marks);

// Whether a server holding `current` is under some capture's mark.
bool holds_any_mark(const ProfilerReading& current);
bool holds_any_mark(const PreviousProfilerSettings& settings);

// Whether a server known by `server` and holding `current` is the one the
// running capture with `marks` and `fingerprint` changed: the mark was set
// moments ago by this copy, and is proof enough unless the fingerprint
// says otherwise.
bool is_under(const ServerName& server, const ProfilerReading& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint);

// Keeps the last marks an entry may hold.
void keep_last_marks(std::vector<double>& marks);

// One lock per server, held across that server's calls only, so that the
// changes to one server's settings are made one at a time whatever
// connection they come through. Connections whose servers are one process
// by what both say of themselves (same_process()) share a lock; so do those
// that say too little to be told apart and are reached at one address.
// Servers told apart never share one, and a slow server holds up only its
// own captures; two servers that say all the same of themselves (containers
// alike in name, pid and start) share one and only wait for each other.
class ServerLocks {
 public:
  // A server's lock; a running group keeps it, so that its end takes the
  // lock its start took.
  using Key = std::shared_ptr<std::mutex>;
  struct Held {
    Key mutex;
    std::unique_lock<std::mutex> lock;
  };
  // Takes the lock of the server known by `server`.
  Held lock(const ServerName& server);
  // Takes the lock `key`.
  static Held lock(Key key) {
    std::unique_lock lock(*key);
    return Held{std::move(key), std::move(lock)};
  }

 private:
  struct Slot {
    ServerName server;
    Key mutex;
  };
  Mutex mutex_;
  std::vector<Slot> slots_ MG_GUARDED_BY(mutex_);
};

// The captures of this copy of the program: per group of captures that
// share one server's settings.
class ServerCaptures {
 public:
  struct Running {
    std::string server;  // the label of the first capture
    ServerFingerprint fingerprint;
    ServerLocks::Key lock;    // the server's, taken by every change of its settings
    std::size_t holders = 0;  // the captures that have set their mark
    PreviousProfilerSettings previous;
    std::vector<double> marks;  // the last one set last
    std::int64_t at_ms = 0;
    std::vector<double> seen;  // other copies' marks seen on the server
  };

  ServerLocks& locks() { return locks_; }

  std::optional<Running> running(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
  }
  // The group whose mark a server known by `server`, holding `current`,
  // holds.
  std::optional<std::string> holding(const ServerName& server, const ProfilerReading& current) const {
    MutexLock lock(mutex_);
    for (const auto& [id, running] : running_) {
      if (is_under(server, current, running.marks, running.fingerprint)) return id;
    }
    return std::nullopt;
  }
  // Records a group before its first capture's mark goes to the server.
  void set(const std::string& id, const Running& running) {
    MutexLock lock(mutex_);
    running_[id] = running;
  }
  // Adds a joining capture's mark to its group, before the mark goes to the
  // server.
  void add_mark(const std::string& id, double mark, const ServerFingerprint& fingerprint) {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    it->second.marks.push_back(mark);
    keep_last_marks(it->second.marks);
    it->second.fingerprint = fingerprint;
  }
  // A capture whose mark the server took holds a share of its group; when
  // the group ended meanwhile (its last capture put its settings back while
  // this mark was on its way), `group` starts again with this capture alone.
  // The group as it is now, and whether it had to start again.
  std::pair<Running, bool> join(const std::string& id, const Running& group) {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      ++it->second.holders;
      return {it->second, false};
    }
    Running alone = group;
    alone.holders = 1;
    running_[id] = alone;
    return {alone, true};
  }
  // A capture whose mark the server did not take gives up its part of the
  // group: its mark goes unless it may have landed (`keep_mark`), and a
  // group no capture holds goes. The group that is left, if any.
  std::optional<Running> withdraw(const std::string& id, double mark, bool keep_mark) {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    if (!keep_mark) std::erase(it->second.marks, mark);
    if (it->second.holders == 0) {
      running_.erase(it);
      return std::nullopt;
    }
    return it->second;
  }
  void erase(const std::string& id) {
    MutexLock lock(mutex_);
    running_.erase(id);
  }
  // Whether the share of a hold (its captures' `id`, its `done` flag) is the
  // last one; any other share is given up here and its hold marked done.
  bool last_share(const std::string& id, bool& done) {
    MutexLock lock(mutex_);
    if (done) return false;
    auto it = running_.find(id);
    if (it != running_.end() && it->second.holders == 1) return true;
    if (it != running_.end()) --it->second.holders;
    done = true;
    return false;
  }
  // Marks a hold done once its settings are back (or nothing is left).
  void finish(const std::string& id, bool& done) {
    MutexLock lock(mutex_);
    running_.erase(id);
    done = true;
  }

 private:
  ServerLocks locks_;
  mutable Mutex mutex_;
  std::map<std::string, Running> running_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::monitor::detail
