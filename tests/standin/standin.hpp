#pragma once
// A loopback stand-in for a MongoDB server, for tests: it speaks the wire
// protocol to the driver, answers the monitoring commands the test server
// lacks from recorded replies, and forwards every other message, byte for
// byte, to the real test server behind it.
//
// Each accepted connection gets its own connection to the upstream server;
// the driver's handshake and every command not answered here travel through
// it unchanged, so sessions, cursors and errors are the upstream server's.
//
// Answered here (OP_MSG only), from tests/fixtures/monitor:
//   serverStatus      the two recorded standalone replies, the n-th call
//                     moving every counter n steps further, so rates hold;
//                     "host" is "standin:<port>" (one server per stand-in)
//                     or the name it is given; "pid", "localTime" and
//                     "uptime" those of the stand-in's own process
//   top               likewise, from the two recorded top replies
//   currentOp         the recorded running operations, less those killed
//   killOp            removes the operation; answers {info, ok: 1}
//   getLog            the recorded global log; while the profiler's slowms
//                     is 0 (a pattern capture) followed by the fast
//                     operations of the capture log
//   profile           a profiler whose slowms and sampleRate change when
//                     asked and are reported as they were before
//   replSetGetStatus, replSetGetConfig   the recorded three-member set
//                     (kind replica), or NoReplicationEnabled (standalone)
//   listShards, balancerStatus, hello    a mongos's replies (kind mongos;
//                     hello only when sent as a plain {hello: 1} command,
//                     with a topologyVersion processId of its process)
//   aggregate         with a first stage {$indexStats: {}}: "_id_" and the
//                     indexes created through the stand-in, each with the
//                     time it was created as its statistics' start
//   listIndexes, getMore   for a collection named "split" only: its two
//                     indexes in two batches (each refusable as below)
// A command listed in `unauthorized` is refused with the server's code 13.
//
// Thread-safety: start() and the destructor from one thread; the rest from
// any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"

namespace mg::standin {

enum class Kind { replica, standalone, mongos };

struct Options {
  std::string upstream_host = "127.0.0.1";
  std::uint16_t upstream_port = 0;
  std::filesystem::path fixtures;
  Kind kind = Kind::replica;
  std::set<std::string> unauthorized;
  // The "host" serverStatus reports; empty: "standin:<port>". Servers behind
  // containers report their machine's name alone, which two may share.
  std::string host_name;
  // The "pid" serverStatus reports; 0: one of its own per stand-in. Servers
  // in containers may share one (the first process of each).
  std::int64_t pid = 0;
  // serverStatus names no pid at all, as some compatible servers' replies
  // do: with hello_without_process, nothing tells two stand-ins named alike
  // apart but the address each is reached at.
  bool status_without_pid = false;
  // A standalone answers a plain {hello: 1} itself, naming no process, as a
  // server older than topologyVersion does (forwarded, the hello would carry
  // the processId of the server behind the stand-in, which every stand-in in
  // front of it shares).
  bool hello_without_process = false;
  // Called with a command's name before it is answered here, on the thread
  // serving that connection (a test's way into the middle of a call).
  std::function<void(const std::string& command)> on_command;
  // Called with the body of every command a client sends, answered here or
  // forwarded, as relaxed Extended JSON (a test's view of what was sent).
  std::function<void(const mg::Json& body)> on_message;
  // Called with the body of every command a client sends, before
  // on_message: true breaks the client's side of the connection at once
  // (the client sees its socket closed), while the message still goes on
  // to the server once on_message returns, and its reply is awaited (a
  // link that broke after the server's side had the message whole).
  std::function<bool(const mg::Json& body)> cut_client;
  // Fields the profile reply leaves out ("slowms", "sampleRate"), as some
  // servers' replies do.
  std::set<std::string> profile_without;
};

// The upstream's host and port from a "mongodb://host:port/..." string.
Result<std::pair<std::string, std::uint16_t>> host_port_of(std::string_view uri);

// Options for a stand-in of `kind` in front of the server at `uri`, answering
// from `fixtures`; the callbacks and the rest keep their defaults.
Result<Options> options_in_front_of(std::string_view uri, std::filesystem::path fixtures, Kind kind);

class StandIn {
 public:
  // Listens on 127.0.0.1 (a free port) and serves until destroyed.
  // Errors: "io" when the fixtures cannot be read or the socket not opened.
  static Result<std::unique_ptr<StandIn>> start(Options options);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t port() const { return port_; }
  // "mongodb://127.0.0.1:<port>/?directConnection=true".
  std::string uri() const;
  // How many commands were answered here, by name (for tests).
  std::size_t answered(const std::string& command) const;
  // Drops every open connection, as a network fault does (the driver sees
  // its sockets closed); new connections are served as before.
  void drop_connections();
  // While down, every connection is dropped and new ones are closed as
  // soon as they are accepted: the server is away.
  void set_down(bool down);
  // While frozen, nothing is answered or passed on either way and new
  // connections are accepted but not served, as a stopped process or a
  // link that stopped without a reset does; a thaw lets everything held go
  // on.
  void set_frozen(bool frozen);
  // The profiler's current slowms.
  double profiler_slowms() const;
  double profiler_sample_rate() const;
  // Sets the profiler as an administrator would.
  void set_profiler(double slowms, double sample_rate);
  // The server restarts: a new process (pid, start time and processId of
  // its own) with the profiler's defaults, slowms 100 and sampleRate 1.0.
  void restart();

  struct State;

 private:
  explicit StandIn(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void accept_loop();

  std::shared_ptr<State> state_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace mg::standin
