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
#include <vector>

#include "core/mutex.hpp"
#include "mongo/client.hpp"
#include "monitor/capture_journal.hpp"

namespace mg::monitor::detail {

// Whether a server that holds `current` holds one of `marks`.
bool holds_mark(const PreviousProfilerSettings& current, const std::vector<double>& marks);

// Whether a server holding `current` is under some capture's mark.
bool holds_any_mark(const PreviousProfilerSettings& current);

// Whether a server known by `server` and holding `current` is the one the
// running capture with `marks` and `fingerprint` changed: the mark was set
// moments ago by this copy, and is proof enough unless the fingerprint
// says otherwise.
bool is_under(const ServerName& server, const PreviousProfilerSettings& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint);

// Keeps the last marks an entry may hold.
void keep_last_marks(std::vector<double>& marks);

// The key of the lock that orders the changes to one server's settings: the
// server process's own id where it gives one, else the connection itself. A
// name, an address, even a host, pid and start time may be shared by two
// servers (two containers), and two servers sharing a lock would hold up
// each other's captures; two connections to one server without an id only
// order their changes less strictly (the marks still tell them apart).
std::string server_key(const ServerName& server, const mongo::Client& client);

// One lock per server, held across that server's calls only.
class ServerLocks {
 public:
  struct Held {
    std::shared_ptr<std::mutex> mutex;
    std::unique_lock<std::mutex> lock;
  };
  Held lock(const std::string& key) {
    std::shared_ptr<std::mutex> mutex;
    {
      MutexLock guard(mutex_);
      std::erase_if(locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
      auto& slot = locks_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      mutex = slot;
    }
    std::unique_lock lock(*mutex);
    return Held{std::move(mutex), std::move(lock)};
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_ MG_GUARDED_BY(mutex_);
};

// The captures of this copy of the program: per group of captures that
// share one server's settings.
class ServerCaptures {
 public:
  struct Running {
    std::string server;  // the label of the first capture
    ServerFingerprint fingerprint;
    std::string key;  // of the server's lock
    std::size_t holders = 0;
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
  std::optional<std::string> holding(const ServerName& server, const PreviousProfilerSettings& current) const {
    MutexLock lock(mutex_);
    for (const auto& [id, running] : running_) {
      if (is_under(server, current, running.marks, running.fingerprint)) return id;
    }
    return std::nullopt;
  }
  void set(const std::string& id, const Running& running) {
    MutexLock lock(mutex_);
    running_[id] = running;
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
