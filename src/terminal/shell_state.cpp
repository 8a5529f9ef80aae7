/*
 * Keeps the open terminal sessions in a map by id and carries out the commands on them. Opening
 * copies the connection string, picks a mongosh, spawns the session and only then inserts it,
 * which opens the gate its reader waits on before "closed"; the event callback therefore cannot
 * try to remove an entry that has yet to be added. Writes and resizes run under the map's mutex,
 * while a close takes the session out first and destroys it unlocked.
 */
#include "terminal/shell_state.hpp"

#include "core/json.hpp"

#include "core/secure_memory.hpp"
#include "core/uuid.hpp"
#include "platform/env.hpp"
#include "platform/pty.hpp"
#include "state/app_state.hpp"
#include "terminal/discovery.hpp"
#include "terminal/handlers.hpp"
#include "terminal/session.hpp"

namespace mg::terminal {

void ShellState::insert(const std::string& id, std::unique_ptr<ShellSession> session) {
  std::unique_ptr<ShellSession> replaced;
  MutexLock lock(mutex_);
  if (stopped_) {
    // Opened while the program was ending: it ends too.
    replaced = std::move(session);
    return;
  }
  auto& slot = sessions_[id];
  replaced = std::move(slot);
  slot = std::move(session);
  // From here the reader may end the session: the map holds it.
  slot->mark_registered();
  // `replaced` is destroyed after the lock (declared before the guard).
}

std::unique_ptr<ShellSession> ShellState::take(std::string_view id) {
  MutexLock lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the session while the mutex is held.
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

// An absent id is normal here: shell_close or stop() may have taken the entry before the reader's
// "closed" arrives. Ending a session must not need this mutex, which is held while the destructor
// runs.
void ShellState::remove_and_destroy(std::string_view id) {
  MutexLock lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it != sessions_.end()) sessions_.erase(it);
}

ShellState::~ShellState() { (void)stop(kDestroyWait); }

// The order matters. Closing the thread set first refuses threads to sessions still being spawned;
// the flag then catches one that got its threads earlier but is not yet inserted. The wait comes
// last, with the mutex free, because readers delivering "closed" need it to finish. A second call
// finds an empty map and just waits again.
bool ShellState::stop(std::chrono::milliseconds bound) {
  threads_.close();
  NameMap<std::unique_ptr<ShellSession>> ended;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    ended.swap(sessions_);
  }
  // Destroyed after the lock: each kills its mongosh.
  ended.clear();
  return threads_.wait(bound);
}

std::size_t ShellState::size() {
  MutexLock lock(mutex_);
  return sessions_.size();
}

// Holds the state weakly: the callback lives with the session's threads, and a strong pointer
// would let a running session keep its owner alive, so the destructor that ends it would not run.
ShellEventCallback channel_event_callback(const std::shared_ptr<ShellState>& shells, std::string id,
                                          ShellChannel channel) {
  std::weak_ptr<ShellState> weak = shells;
  return [weak, id = std::move(id), channel = std::move(channel)](ShellEvent&& event) -> bool {
    bool delivered = false;
    // A failed send must not skip the removal below, which happens whether or not "closed" was
    // delivered.
    try {
      delivered = channel.send(event);
    } catch (const std::exception&) {
      delivered = false;
    }
    if (event.kind == ShellEvent::Kind::closed) {
      if (auto shells_alive = weak.lock()) shells_alive->remove_and_destroy(id);
    }
    return delivered;
  };
}

Result<std::string> open_shell_session(const std::shared_ptr<ShellState>& shells, platform::PtySpawner& spawner,
                                       FileOps& files, const ShellOpenRequest& request,
                                       const std::function<ShellEventCallback(const std::string& id)>& make_callback) {
  auto candidates = TRY(find_mongosh_candidates(files, request.data_dir, request.search));
  if (candidates.empty()) return fail("shell.notFound");
  MongoshLaunch launch = TRY(mongosh_launch_args(request.uri.view(), request.db));
  std::string id = uuid_v4();
  auto session = TRY(spawn_pty_session(spawner, shells->threads(), candidates.front().path, std::move(launch),
                                       request.cols, request.rows, make_callback(id), request.spawn));
  // After a stop this destroys the session, yet the id is still returned; later commands with it
  // find nothing.
  shells->insert(id, std::move(session));
  return id;
}

void write_shell_session(ShellState& shells, std::string_view id, std::string_view data) {
  shells.with_session(id, [&](ShellSession& session) { session.write(data); });
}

void resize_shell_session(ShellState& shells, std::string_view id, std::uint32_t cols, std::uint32_t rows) {
  shells.with_session(id, [&](ShellSession& session) { session.resize(cols, rows); });
}

void close_shell_session(ShellState& shells, std::string_view id) {
  // Destroyed here, after the map's lock was released: this kills mongosh.
  auto session = shells.take(id);
}

// Command handlers (rows in terminal/commands.cpp).

namespace record = ipc::record;
namespace decode = ipc::decode;

const record::RecordSpec<ShellOpenArgs>& record_spec(std::type_identity<ShellOpenArgs>) {
  static const record::RecordSpec<ShellOpenArgs> spec{
      "ShellOpenArgs",
      {record::required("connId", &ShellOpenArgs::conn_id, decode::text),
       record::optional("db", &ShellOpenArgs::db, decode::text),
       record::required("cols", &ShellOpenArgs::cols, decode::u32),
       record::required("rows", &ShellOpenArgs::rows, decode::u32),
       record::channel("onEvent", &ShellOpenArgs::on_event)}};
  return spec;
}

const record::RecordSpec<ShellWriteArgs>& record_spec(std::type_identity<ShellWriteArgs>) {
  static const record::RecordSpec<ShellWriteArgs> spec{"ShellWriteArgs",
                                                       {record::required("id", &ShellWriteArgs::id, decode::text),
                                                        record::required("data", &ShellWriteArgs::data, decode::text)}};
  return spec;
}

// Sizes are read as 32 bits and narrowed to 16 only after the session's clamp, so 65537 columns
// become 1000 rather than wrapping to 1.
const record::RecordSpec<ShellResizeArgs>& record_spec(std::type_identity<ShellResizeArgs>) {
  static const record::RecordSpec<ShellResizeArgs> spec{
      "ShellResizeArgs",
      {record::required("id", &ShellResizeArgs::id, decode::text),
       record::required("cols", &ShellResizeArgs::cols, decode::u32),
       record::required("rows", &ShellResizeArgs::rows, decode::u32)}};
  return spec;
}

const record::RecordSpec<ShellCloseArgs>& record_spec(std::type_identity<ShellCloseArgs>) {
  static const record::RecordSpec<ShellCloseArgs> spec{"ShellCloseArgs",
                                                       {record::required("id", &ShellCloseArgs::id, decode::text)}};
  return spec;
}

const record::RecordSpec<ShellFindArgs>& record_spec(std::type_identity<ShellFindArgs>) {
  static const record::RecordSpec<ShellFindArgs> spec{
      "ShellFindArgs", {record::optional("customPath", &ShellFindArgs::custom_path, decode::text)}};
  return spec;
}

const record::RecordSpec<ShellDownloadArgs>& record_spec(std::type_identity<ShellDownloadArgs>) {
  static const record::RecordSpec<ShellDownloadArgs> spec{
      "ShellDownloadArgs", {record::required("jobId", &ShellDownloadArgs::job_id, decode::text)}};
  return spec;
}

ipc::Answer<std::string> shell_open_command(ipc::Invocation& in, ShellOpenArgs args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto env = ARG(in.state<platform::Env>("env"));
  auto shells = ARG(in.state<ShellState>("shells"));
  const std::string& conn_id = args.conn_id;
  const ShellChannel channel = *args.on_event;

  ShellOpenRequest request;
  // The string is copied under the read lock, so the slower search and spawn below run without
  // holding up the connection map.
  bool found = state->connections.with_read([&](const auto& map) {
    auto it = map.find(conn_id);
    if (it == map.end()) return false;
    request.uri = it->second.uri;
    return true;
  });
  if (!found) return std::unexpected<ipc::Rejection>(AppError("conn.notConnected"));
  request.data_dir = TRY(data_dir_of(in));
  request.db = std::move(args.db);
  request.cols = args.cols;
  request.rows = args.rows;
  request.search = process_search_environment();
  request.spawn.cwd = home_folder();
  request.spawn.clock = env->clock;
  // Capturing by reference is enough: the lambda runs before open_shell_session returns, and the
  // callback it makes keeps its own weak pointer, id and channel.
  std::string id = TRY(open_shell_session(shells, *env->ptys, *env->files, request, [&](const std::string& session_id) {
    return channel_event_callback(shells, session_id, channel);
  }));
  return id;
}

ipc::Answer<void> shell_write_command(ipc::Invocation& in, ShellWriteArgs args) {
  auto shells = ARG(in.state<ShellState>("shells"));
  write_shell_session(*shells, args.id, args.data);
  // Typed input may hold a password, so it is cleared once the write has returned; capacity() also
  // covers storage beyond the current length.
  secure_zero(args.data.data(), args.data.capacity());
  return {};
}

ipc::Answer<void> shell_resize_command(ipc::Invocation& in, const ShellResizeArgs& args) {
  auto shells = ARG(in.state<ShellState>("shells"));
  resize_shell_session(*shells, args.id, args.cols, args.rows);
  return {};
}

// Answers without waiting for the session's threads, so "closed" can still reach the interface
// after this returns, with its entry already gone.
ipc::Answer<void> shell_close_command(ipc::Invocation& in, const ShellCloseArgs& args) {
  auto shells = ARG(in.state<ShellState>("shells"));
  close_shell_session(*shells, args.id);
  return {};
}

}  // namespace mg::terminal
