/*
 * Listens on a loopback port and relays MongoDB wire messages between clients and an upstream
 * server, answering a set of monitoring commands itself from recorded fixtures. start() loads the
 * fixtures, binds, then runs accept_loop() on a thread of its own; it opens an upstream connection
 * for an accepted client and hands the pair to serve(). There the body of a client's message goes
 * to State::answer(), whose reply is sent straight back, while no reply means the original bytes
 * go upstream. The connections share one State, whose mutex guards what changes while they run.
 * Destruction shuts the sockets, joins the threads and only then closes the descriptors.
 */
#include "tests/standin/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "bson/document.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"

namespace mg::standin {

using Json = mg::Json;

namespace {

// The opcode of OP_MSG in the MongoDB wire protocol. Messages with other opcodes are relayed
// without being looked into.
constexpr std::int32_t kOpMsg = 2013;
// Upper bound on a message's declared length, checked before the buffer for it is allocated.
constexpr std::size_t kMaxMessage = std::size_t{48} * 1024 * 1024;

// Returns only the "reply" member of the fixture. Parsing is done without exceptions, so broken
// JSON comes back as a discarded value and ends in the same error as a file with no "reply".
Result<Json> read_fixture(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  if (!in) return fail(AppError("io").with_detail("missing fixture " + (dir / name).string()));
  std::stringstream text;
  text << in.rdbuf();
  Json file = Json::parse(text.str(), nullptr, false);
  if (file.is_discarded() || !file.contains("reply")) {
    return fail(AppError("io").with_detail("unreadable fixture " + std::string(name)));
  }
  return file["reply"];
}

// The n-th step of a recorded pair: every number that differs between `a`
// and `b` moves n times as far as it moved from `a` to `b`; everything else
// is taken from `b`.
Json advance(const Json& a, const Json& b, std::int64_t n) {
  // Extended JSON wraps integers as strings in a one-key object, so these are unwrapped, moved and
  // wrapped again. With "100" in `a` and "130" in `b`, n = 0 gives 100, n = 1 gives 130 and n = 3
  // gives 100 + 3 * 30 = 190. The result is a $numberLong even for a $numberInt pair, which leaves
  // room for growth past 32 bits.
  if (a.is_object() && b.is_object() && b.size() == 1 && a.size() == 1) {
    for (const char* wrapper : {"$numberLong", "$numberInt"}) {
      if (b.contains(wrapper) && a.contains(wrapper)) {
        const std::int64_t va = std::stoll(a[wrapper].get<std::string>());
        const std::int64_t vb = std::stoll(b[wrapper].get<std::string>());
        return Json{{"$numberLong", std::to_string(va + n * (vb - va))}};
      }
    }
  }
  // Two integers stay an integer; a pair with a floating-point number on either side falls to the
  // next case and becomes a double.
  if (a.is_number_integer() && b.is_number_integer())
    return a.get<std::int64_t>() + n * (b.get<std::int64_t>() - a.get<std::int64_t>());
  if (a.is_number() && b.is_number())
    return a.get<double>() + static_cast<double>(n) * (b.get<double>() - a.get<double>());
  if (a.is_object() && b.is_object()) {
    Json out = Json::object();
    // The keys of `b` decide the shape: a field only in `b` is copied as it is, and one only in
    // `a` is dropped.
    for (const auto& item : b.items()) {
      auto found = a.find(item.key());
      out[item.key()] = found == a.end() ? item.value() : advance(*found, item.value(), n);
    }
    return out;
  }
  // Arrays, strings, booleans and values whose types differ end here, so numbers inside an array
  // do not move.
  return b;
}

// The shape of a failed command: the reply is an ordinary message, and "ok" being 0 is what tells
// a driver to read the code.
Json error_reply(int code, const char* code_name, const std::string& message) {
  return Json{{"ok", 0.0}, {"errmsg", message}, {"code", code}, {"codeName", code_name}};
}

// False means the peer closed or the read failed before `size` bytes came; `out` may then be
// partly filled. Only an interrupted call is tried again.
bool read_exact(int fd, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error return, where SIGPIPE would end the whole process.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads a little-endian integer whatever the host's byte order: the bytes DD 07 00 00 give 0x07DD,
// which is 2013. The caller must have four bytes at `p`. Shifting is done unsigned so that a high
// top byte does not shift into a sign bit.
std::int32_t read_i32(const std::uint8_t* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(v);
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One whole wire message, or empty at the end of the stream.
std::vector<std::uint8_t> read_message(int fd) {
  // The first four bytes hold the length of the whole message, themselves included, so they are
  // copied into the buffer and only the rest is read after them.
  std::uint8_t head[4];
  if (!read_exact(fd, head, 4)) return {};
  const std::int32_t length = read_i32(head);
  // The header alone takes 16 bytes. A length outside the range reads as the end of the stream, as
  // a message cut short does, and the caller then ends its side of the relay.
  if (length < 16 || static_cast<std::size_t>(length) > kMaxMessage) return {};
  std::vector<std::uint8_t> message(static_cast<std::size_t>(length));
  std::memcpy(message.data(), head, 4);
  if (!read_exact(fd, message.data() + 4, message.size() - 4)) return {};
  return message;
}

// The body (section of kind 0) of an OP_MSG, when it has one.
std::optional<bson::Document> op_msg_body(const std::vector<std::uint8_t>& message) {
  // The opcode is at offset 12 of the header. The 16-byte header and 4 bytes of flags put the
  // first section at offset 20, so a message needs at least 21 bytes to have one.
  if (read_i32(message.data() + 12) != kOpMsg || message.size() < 21) return std::nullopt;
  std::size_t at = 20;
  // A pass needs a kind byte and a four-byte size. A trailing checksum is only four bytes long, so
  // it ends the loop instead of being taken for a section.
  while (at + 5 <= message.size()) {
    const std::uint8_t kind = message[at++];
    const std::int32_t size = read_i32(message.data() + at);
    // The size counts its own four bytes in both section kinds, and 5 is the length of an empty
    // BSON document. The check keeps the span below inside the message.
    if (size < 5 || at + static_cast<std::size_t>(size) > message.size()) return std::nullopt;
    if (kind == 0) {
      auto doc = bson::Document::from_data(std::span(message.data() + at, static_cast<std::size_t>(size)));
      if (!doc) return std::nullopt;
      return std::move(*doc);
    }
    // A section of another kind, such as a document sequence, is skipped whole to reach a body
    // that may come after it.
    at += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// Builds the header, the flags, one kind 0 section byte and the body. The length is written as 0
// and filled in at the end, when the size is known: a 30-byte body makes a message of 16 + 4 + 1 +
// 30 = 51 bytes.
std::vector<std::uint8_t> op_msg_reply(std::int32_t request_id, std::int32_t response_to, const bson::Document& body) {
  std::vector<std::uint8_t> out;
  put_i32(out, 0);
  put_i32(out, request_id);
  put_i32(out, response_to);
  put_i32(out, kOpMsg);
  put_i32(out, 0);  // flag bits
  out.push_back(0);
  out.insert(out.end(), body.data(), body.data() + body.size());
  const auto length = static_cast<std::int32_t>(out.size());
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * i));
  return out;
}

// Returns a connected socket that the caller owns, or -1.
int connect_to(const std::string& host, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton takes only numeric IPv4 addresses; a host name such as "localhost" is not looked up
  // and fails here.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small messages at once instead of letting the kernel gather them, which would add delay
  // to the relayed commands.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// Held by shared_ptr from the StandIn and from the threads that serve connections. The options and
// fixtures are filled in before the acceptor starts and then only read, so they need no lock.
struct StandIn::State {
  Options options;
  Json status_a, status_b, top_a, top_b, current_op, get_log, get_log_capture, repl_status, repl_config, hello_mongos,
      list_shards, balancer, profile;

  std::mutex mutex;  // guards everything below
  // How often a command was answered here, refusals included; the count before an answer is the
  // step given to advance().
  std::map<std::string, std::size_t> answered;
  std::set<std::string> killed;  // opids, as JSON text
  double slowms = 100;
  double sample_rate = 1.0;
  std::int32_t next_request_id = 1;
  // Both ends of the relayed connections. They are shut down when dropped but closed only by the
  // destructor, so a number in this list cannot come to mean another descriptor in the meantime.
  std::vector<int> sockets;
  std::vector<std::thread> threads;
  bool stopping = false;
  bool down = false;    // connections are refused (closed once accepted)
  bool frozen = false;  // nothing goes either way
  std::condition_variable thawed;
  // Waits while frozen (not past the stand-in's end).
  void wait_thawed() {
    // The wait releases the mutex, which lets set_frozen() and the destructor change the flags
    // that end it.
    std::unique_lock<std::mutex> lock(mutex);
    thawed.wait(lock, [&] { return !frozen || stopping; });
  }
  std::uint16_t port = 0;
  std::int64_t started_ms = 0;
  std::int64_t restarts = 0;

  std::int64_t pid() const { return options.pid != 0 ? options.pid + restarts : 10000 + port + restarts; }
  // The indexes created through this stand-in, by namespace: name, key and
  // when their createIndexes passed (a server's index statistics start
  // when the index is built).
  std::map<std::string, std::vector<Json>> created_indexes;

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Notes the indexes of a createIndexes on its way to the server.
  void note_created_indexes(const Json& body) {
    if (!body["createIndexes"].is_string() || !body["indexes"].is_array()) return;
    const std::string ns = body.value("$db", "") + "." + body["createIndexes"].get<std::string>();
    std::lock_guard<std::mutex> guard(mutex);
    for (const Json& index : body["indexes"]) {
      if (!index.is_object() || !index["name"].is_string()) continue;
      created_indexes[ns].push_back(
          Json{{"name", index["name"]}, {"key", index.value("key", Json::object())}, {"since", now_ms()}});
    }
  }

  // {$indexStats: {}} in the shape a server answers it: one entry per
  // index with its name, key, host and accesses {ops, since}; "_id_" since
  // the stand-in started, the others since they were created through it.
  std::optional<Json> index_stats(const Json& body) {
    // Only a pipeline that begins with $indexStats is answered; other aggregates get no reply here
    // and go to the server.
    if (!body["aggregate"].is_string() || !body["pipeline"].is_array() || body["pipeline"].empty() ||
        !body["pipeline"][0].is_object() || !body["pipeline"][0].contains("$indexStats")) {
      return std::nullopt;
    }
    const std::string ns = body.value("$db", "") + "." + body["aggregate"].get<std::string>();
    auto entry = [&](const Json& name, const Json& key, std::int64_t since) {
      return Json{{"name", name},
                  {"key", key},
                  {"host", "standin:" + std::to_string(port)},
                  {"accesses",
                   {{"ops", Json{{"$numberLong", "0"}}},
                    {"since", Json{{"$date", {{"$numberLong", std::to_string(since)}}}}}}}};
    };
    std::lock_guard<std::mutex> guard(mutex);
    Json batch = Json::array({entry("_id_", Json{{"_id", 1}}, started_ms)});
    // For a namespace with no noted index this adds an empty list, and the batch holds "_id_"
    // alone.
    for (const Json& index : created_indexes[ns]) batch.push_back(entry(index["name"], index["key"], index["since"]));
    // Cursor id 0 tells the client that the batch is complete, so it sends no getMore.
    return Json{{"cursor", {{"id", Json{{"$numberLong", "0"}}}, {"ns", ns}, {"firstBatch", batch}}}, {"ok", 1.0}};
  }

  // The indexes of a collection named "split", listed in two batches (the
  // shape of a server's listIndexes and getMore replies).
  static std::optional<Json> split_index_listing(const std::string& name, const Json& body) {
    // Ties the two batches together: listIndexes on "split" returns "_id_" with this cursor id,
    // and a getMore with the same id returns "a_1" with id 0, which ends the listing. The getMore
    // is known by the id alone, not by its collection.
    constexpr std::int64_t kCursor = 4242;
    const std::string db = body.value("$db", "");
    if (name == "listIndexes" && body["listIndexes"] == "split") {
      return Json{{"cursor",
                   {{"id", Json{{"$numberLong", std::to_string(kCursor)}}},
                    {"ns", db + ".split"},
                    {"firstBatch", Json::array({Json{{"v", 2}, {"key", {{"_id", 1}}}, {"name", "_id_"}}})}}},
                  {"ok", 1.0}};
    }
    if (name == "getMore" && body["getMore"].is_number_integer() && body["getMore"].get<std::int64_t>() == kCursor) {
      return Json{{"cursor",
                   {{"id", Json{{"$numberLong", "0"}}},
                    {"ns", db + ".split"},
                    {"nextBatch", Json::array({Json{{"v", 2}, {"key", {{"a", 1}}}, {"name", "a_1"}}})}}},
                  {"ok", 1.0}};
    }
    return std::nullopt;
  }

  // The reply to a command answered here, or none to forward it.
  std::optional<Json> answer(const std::string& name, const Json& body) {
    static const std::set<std::string> own_commands = {
        "serverStatus",     "top",        "currentOp",     "killOp", "getLog", "profile", "replSetGetStatus",
        "replSetGetConfig", "listShards", "balancerStatus"};
    // A hello with "client", "helloOk" or "topologyVersion" belongs to a driver's handshake or
    // monitoring and goes to the real server; only a bare one is answered here.
    const bool plain_hello = (options.kind == Kind::mongos || options.hello_without_process) && name == "hello" &&
                             !body.contains("topologyVersion") && !body.contains("client") && !body.contains("helloOk");
    // This and index_stats() lock the mutex themselves. It is not recursive, so they must run
    // before the guard further down is taken.
    if (name == "createIndexes") note_created_indexes(body);
    if (name == "aggregate") {
      if (auto stats = index_stats(body)) return stats;
    }
    // These replies pass by on_command and the `answered` count, but still honour the refused
    // commands.
    if (auto split = split_index_listing(name, body)) {
      std::lock_guard<std::mutex> guard(mutex);
      if (options.unauthorized.contains(name)) {
        return error_reply(13, "Unauthorized", "not authorized on " + body.value("$db", "") + " to execute command");
      }
      return split;
    }
    if (!own_commands.contains(name) && !plain_hello) return std::nullopt;
    // Called before the mutex is taken, so the callback may use StandIn methods that lock it, such
    // as answered().
    if (options.on_command) options.on_command(name);
    std::lock_guard<std::mutex> guard(mutex);
    // Starts at 0: the first serverStatus gives the first recording, the second gives the second,
    // and later ones go on at the same pace. A refused command counts too.
    const std::size_t n = answered[name]++;
    if (options.unauthorized.contains(name)) {
      return error_reply(13, "Unauthorized", "not authorized on admin to execute command { " + name + ": 1 }");
    }
    if (name == "serverStatus") {
      // Each stand-in is a server of its own, whatever address reaches it,
      // unless it is told to name itself like another.
      Json reply = advance(status_a, status_b, static_cast<std::int64_t>(n));
      reply["host"] = options.host_name.empty() ? "standin:" + std::to_string(port) : options.host_name;
      const std::int64_t now = now_ms();
      if (options.status_without_pid) {
        reply.erase("pid");
      } else {
        reply["pid"] = Json{{"$numberLong", std::to_string(pid())}};
      }
      reply["localTime"] = Json{{"$date", {{"$numberLong", std::to_string(now)}}}};
      // Both uptimes come from the same clock reading and replace the advanced values, so they
      // fall back to about zero after a restart. 2500 ms gives an uptime of 2.5 seconds.
      reply["uptimeMillis"] = Json{{"$numberLong", std::to_string(now - started_ms)}};
      reply["uptime"] = static_cast<double>(now - started_ms) / 1000.0;
      return reply;
    }
    if (name == "top") return advance(top_a, top_b, static_cast<std::int64_t>(n));
    if (name == "currentOp") {
      Json reply = current_op;
      Json kept = Json::array();
      for (const Json& entry : reply["inprog"]) {
        if (entry.is_object() && entry.contains("opid")) {
          // Fixtures may hold an opid in a wrapped form, while killOp notes it from a body in
          // relaxed form. The trip through BSON gives both the same text, without which a killed
          // operation would still be listed. An opid that cannot be converted stays in the list.
          auto opid = bson::value_from_json(entry["opid"]);
          if (opid && killed.contains(bson::to_json(opid->get(), bson::JsonMode::relaxed).dump())) continue;
        }
        kept.push_back(entry);
      }
      reply["inprog"] = kept;
      return reply;
    }
    if (name == "killOp") {
      // The reply is the same whether or not such an operation is listed; the effect shows in the
      // next currentOp.
      if (body.contains("op")) killed.insert(body["op"].dump());
      return Json{{"info", "attempting to kill op"}, {"ok", 1.0}};
    }
    if (name == "getLog") {
      // With slowms 0 (a pattern capture) the server logs fast operations too.
      if (slowms != 0) return get_log;
      Json reply = get_log;
      for (const Json& line : get_log_capture["log"]) reply["log"].push_back(line);
      return reply;
    }
    if (name == "profile") {
      // The reply is filled before the new values are stored, so it reports the settings that held
      // until now: the first {slowms: 0} after a start answers 100, and the next profile answers
      // 0.
      Json reply = profile;
      reply["slowms"] = static_cast<std::int64_t>(slowms);
      reply["sampleRate"] = sample_rate;
      for (const std::string& field : options.profile_without) reply.erase(field);
      if (body.contains("slowms") && body["slowms"].is_number()) slowms = body["slowms"].get<double>();
      if (body.contains("sampleRate") && body["sampleRate"].is_number()) sample_rate = body["sampleRate"].get<double>();
      return reply;
    }
    if (name == "replSetGetStatus" || name == "replSetGetConfig") {
      if (options.kind == Kind::standalone)
        return error_reply(76, "NoReplicationEnabled", "not running with --replSet");
      if (options.kind == Kind::mongos) {
        return error_reply(59, "CommandNotFound", "no such cmd: " + name);
      }
      return name == "replSetGetStatus" ? repl_status : repl_config;
    }
    // Reached when hello_without_process is set on a server that is no mongos: the reply has no
    // topologyVersion, hence no process id.
    if (name == "hello" && options.kind != Kind::mongos) return Json{{"isWritablePrimary", true}, {"ok", 1.0}};
    if (options.kind != Kind::mongos) return error_reply(59, "CommandNotFound", "no such cmd: " + name);
    if (name == "listShards") return list_shards;
    if (name == "balancerStatus") return balancer;
    // A plain hello of a mongos, naming its own process.
    Json hello = hello_mongos;
    // An ObjectId is 24 hex digits, plus the terminating zero. Port 40001 (hex 9c41) after one
    // restart gives "000000009c41000000000001", so the id changes with a restart and differs
    // between ports.
    char process_id[25];
    std::snprintf(process_id, sizeof process_id, "%012llx%012llx", static_cast<unsigned long long>(port),
                  static_cast<unsigned long long>(restarts));
    hello["topologyVersion"]["processId"] = Json{{"$oid", process_id}};
    return hello;
  }
};

// Takes the first host of a connection string, without credentials: "u:p@h1:27018,h2/db" after the
// scheme gives "h1" and 27018. With no colon the port is 27017, MongoDB's default.
Result<std::pair<std::string, std::uint16_t>> host_port_of(std::string_view uri) {
  constexpr std::string_view kScheme = "mongodb://";
  if (!uri.starts_with(kScheme)) return fail(AppError("other").with_detail("not a mongodb:// string"));
  uri.remove_prefix(kScheme.size());
  if (auto at = uri.find('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
  const std::string_view host_port = uri.substr(0, uri.find_first_of("/?,"));
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return std::pair{std::string(host_port), std::uint16_t{27017}};
  return std::pair{std::string(host_port.substr(0, colon)),
                   static_cast<std::uint16_t>(std::stoi(std::string(host_port.substr(colon + 1))))};
}

Result<Options> options_in_front_of(std::string_view uri, std::filesystem::path fixtures, Kind kind) {
  auto upstream = host_port_of(uri);
  if (!upstream) return fail(upstream.error());
  Options options;
  options.upstream_host = std::move(upstream->first);
  options.upstream_port = upstream->second;
  options.fixtures = std::move(fixtures);
  options.kind = kind;
  return options;
}

Result<std::unique_ptr<StandIn>> StandIn::start(Options options) {
  auto state = std::make_shared<State>();
  // Refers into `options`, so the fixtures must be read before `options` is moved into the state
  // below. TRY returns the first error, before a socket or thread exists.
  const auto& dir = options.fixtures;
  state->status_a = TRY(read_fixture(dir, "server_status_standalone_1.json"));
  state->status_b = TRY(read_fixture(dir, "server_status_standalone_2.json"));
  state->top_a = TRY(read_fixture(dir, "top_1.json"));
  state->top_b = TRY(read_fixture(dir, "top_2.json"));
  state->current_op = TRY(read_fixture(dir, "current_op.json"));
  state->get_log = TRY(read_fixture(dir, "get_log_global.json"));
  state->get_log_capture = TRY(read_fixture(dir, "get_log_capture.json"));
  state->repl_status = TRY(read_fixture(dir, "repl_set_get_status.json"));
  state->repl_config = TRY(read_fixture(dir, "repl_set_get_config.json"));
  state->hello_mongos = TRY(read_fixture(dir, "hello_mongos.json"));
  state->list_shards = TRY(read_fixture(dir, "list_shards.json"));
  state->balancer = TRY(read_fixture(dir, "balancer_status.json"));
  state->profile = TRY(read_fixture(dir, "profile.json"));
  state->options = std::move(options);
  state->started_ms = State::now_ms();

  // From here the object owns the listener, and an early return cleans up through its destructor.
  std::unique_ptr<StandIn> standin(new StandIn(state));
  standin->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (standin->listener_ < 0 || ::bind(standin->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(standin->listener_, 64) != 0 ||
      ::getsockname(standin->listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return fail(io_error(std::error_code(errno, std::generic_category())));
  }
  standin->port_ = ntohs(addr.sin_port);
  state->port = standin->port_;
  // Started last, once the port and state are complete. The raw pointer holds because the
  // destructor joins this thread before the object goes.
  standin->acceptor_ = std::thread([raw = standin.get()] { raw->accept_loop(); });
  return standin;
}

namespace {

// Relays one client connection: commands answered here go back to the
// client, everything else to the upstream connection, whose messages all go
// back to the client.
void serve(const std::shared_ptr<StandIn::State>& state, int client, int upstream) {
  // Both threads write to the client. Holding this for a whole message keeps an answer from here
  // from landing in the middle of one from the server.
  std::mutex client_write;
  std::thread from_upstream([&] {
    for (;;) {
      auto message = read_message(upstream);
      if (message.empty()) break;
      state->wait_thawed();
      std::lock_guard<std::mutex> guard(client_write);
      if (!write_all(client, message.data(), message.size())) break;
    }
    ::shutdown(client, SHUT_RDWR);
  });
  bool cut = false;
  for (;;) {
    auto message = read_message(client);
    if (message.empty()) break;
    state->wait_thawed();
    std::optional<Json> reply;
    if (auto body = op_msg_body(message)) {
      Json json = bson::to_json(body->get(), bson::JsonMode::relaxed);
      // The client is shut off but its message still goes upstream, so the server carries out a
      // command whose reply the client does not get.
      if (state->options.cut_client && state->options.cut_client(json)) {
        cut = true;
        ::shutdown(client, SHUT_RDWR);
      }
      // Runs on this connection's thread: a callback that sleeps holds back this client's later
      // messages, but not other connections or replies already on their way from the server.
      if (state->options.on_message) state->options.on_message(json);
      // The first field of the body is taken as the command's name.
      if (!json.empty() && !cut) reply = state->answer(json.begin().key(), json);
    }
    if (!reply) {
      // The bytes go on exactly as they came, so the server's reply carries the request id that
      // the client expects.
      if (!write_all(upstream, message.data(), message.size())) break;
      // The server's side goes on until the server has answered.
      if (cut) break;
      continue;
    }
    auto doc = bson::from_json(*reply);
    if (!doc) break;
    std::int32_t id = 0;
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      // Reply ids are drawn from one counter for the connections together.
      id = state->next_request_id++;
    }
    // Offset 4 holds the client's request id; sending it back as response_to is how the client
    // matches the reply to its command.
    auto bytes = op_msg_reply(id, read_i32(message.data() + 4), *doc);
    std::lock_guard<std::mutex> guard(client_write);
    if (!write_all(client, bytes.data(), bytes.size())) break;
  }
  if (cut) {
    // The reply ends the relay of the upstream's side (the client's is gone).
    from_upstream.join();
    ::shutdown(upstream, SHUT_RDWR);
    return;
  }
  ::shutdown(upstream, SHUT_RDWR);
  // The upstream must be shut first: that wakes the thread from its blocking read. It uses this
  // function's locals by reference, so it must have ended before the return.
  from_upstream.join();
}

}  // namespace

// Runs until accept4 fails for a reason other than an interruption, which is what shutting the
// listener in the destructor brings about.
void StandIn::accept_loop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Connects before taking the mutex, so a slow upstream does not hold up the running
    // connections.
    const int upstream = connect_to(state_->options.upstream_host, state_->options.upstream_port);
    std::lock_guard<std::mutex> guard(state_->mutex);
    // While down, a client does get connected and then sees the connection close; it sees the same
    // when the upstream cannot be reached.
    if (upstream < 0 || state_->stopping || state_->down) {
      ::close(client);
      if (upstream >= 0) ::close(upstream);
      if (state_->stopping) return;
      continue;
    }
    // Registered under the same lock as the check of `stopping`: either the destructor finds these
    // sockets and shuts them, or this loop has seen `stopping` and closed them.
    state_->sockets.push_back(client);
    state_->sockets.push_back(upstream);
    state_->threads.emplace_back([state = state_, client, upstream] { serve(state, client, upstream); });
  }
}

// The order matters. Shutting the sockets and waking the frozen threads lets blocked relays end,
// and joining the acceptor first means no new thread can be added. The threads are then joined
// without the mutex, which they may still need, and the descriptors are closed when nothing uses
// them.
StandIn::~StandIn() {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    for (int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
  }
  state_->thawed.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    threads.swap(state_->threads);
  }
  for (auto& t : threads) t.join();
  for (int fd : state_->sockets) ::close(fd);
}

std::string StandIn::uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_) + "/?directConnection=true"; }

void StandIn::drop_connections() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  for (int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
}

// The flag is set before the connections drop, so a client that reconnects at once is already
// refused. The lock is released first because drop_connections() takes it again.
void StandIn::set_down(bool down) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->down = down;
  }
  if (down) drop_connections();
}

// 0 for a command that was only forwarded, as those are not counted.
std::size_t StandIn::answered(const std::string& command) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto it = state_->answered.find(command);
  return it == state_->answered.end() ? 0 : it->second;
}

double StandIn::profiler_slowms() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->slowms;
}

}  // namespace mg::standin

namespace mg::standin {

double StandIn::profiler_sample_rate() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->sample_rate;
}

// Freezing leaves the connections open. A relay that has read a message keeps it and sends it on
// after the thaw, so messages are delayed and not lost.
void StandIn::set_frozen(bool frozen) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->frozen = frozen;
  }
  state_->thawed.notify_all();
}

// Sets what the next profile command reports; a slowms of 0 also adds the capture lines to getLog.
void StandIn::set_profiler(double slowms, double sample_rate) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->slowms = slowms;
  state_->sample_rate = sample_rate;
}

// Imitates a new server process at the same address: default profiler settings, another pid and
// process id, and uptime from zero. The state changes before the connections drop, so a client
// that reconnects sees the new process. Command counts, killed operations and noted indexes are
// kept.
void StandIn::restart() {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->slowms = 100;
    state_->sample_rate = 1.0;
    ++state_->restarts;
    state_->started_ms = State::now_ms();
  }
  drop_connections();
}

}  // namespace mg::standin
