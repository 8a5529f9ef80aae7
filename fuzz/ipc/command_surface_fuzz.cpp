// Fuzzes the command surface: the input names a command and carries its
// arguments as JSON text ("<command>\n<arguments>"), and the call goes
// through the dispatcher exactly as a door hands it in: to an application
// with no open connection, to one whose only connection points at an address
// where nothing listens, and, when MOSSGATE_TEST_URI names a test server, to
// one connected to it (most driver preconditions only show once a server
// has been selected). Every call must end with one
// reply (a result or an error) and leave the process up, with no sanitizer
// report and no hang.
//
// The string "@conn" anywhere in the arguments stands for the id of the open
// connection, so mutated arguments reach the driver layer. Commands that
// would reach outside the process (dialogs, the clipboard, the opener, the
// update feed) are skipped; every path is moved under the target's own
// folder, and connection strings get short
// timeouts, so the target never writes outside its folder nor waits on a
// network; connection strings naming any other address are not run.

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "app/app_context.hpp"
#include "app/command_registry.hpp"
#include "connections/saved_store.hpp"
#include "fake_env.hpp"
#include "host/asset_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/json_text.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"
#include "vault/credential_store.hpp"
#include "vault/vault_state.hpp"

namespace {

using Json = mg::Json;

constexpr std::string_view kConnToken = "@conn";
constexpr std::string_view kConnId = "00000000-0000-4000-8000-00000000f022";
// Port 9 (discard) has no listener on a test machine; the short timeouts
// keep each server selection to a few milliseconds.
constexpr const char* kUnreachable = "mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=30&connectTimeoutMS=30";

bool reaches_outside(std::string_view name) {
  return name.starts_with("plugin:dialog|") || name.starts_with("plugin:clipboard-manager|") ||
         name.starts_with("plugin:opener|") || name == "update_check";
}

std::filesystem::path& work_dir() {
  static std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mg-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

struct App {
  App(const std::filesystem::path& dir, std::string uri)
      : table(std::make_shared<mg::ipc::CommandTable>()),
        handle(std::make_shared<mg::ipc::StateRegistry>(), std::make_shared<mg::ipc::EventSink>()) {
    std::filesystem::create_directories(dir);
    static const mg::host::AssetTable assets({}, {}, {});
    mg::app::register_all_commands(*table, mg::app::build_context(assets));
    state = std::make_shared<mg::state::AppState>();
    // The outside world of the target: the machine's clock and files (every
    // path is under the work folder), and no network, program or terminal:
    // those seams refuse, so a command that would reach them ends with its
    // error.
    handle.states().manage(mg::testing::closed_env());
    auto saved = std::make_shared<mg::connections::SavedStore>(dir, mg::system_file_ops());
    handle.states().manage(state);
    handle.states().manage(saved);
    handle.states().manage<mg::vault::SavedConnectionsAccess>(saved);
    // The clients the fuzzed connects open take no second look at a lost
    // server: no looks' threads.
    handle.states().manage(std::make_shared<mg::mongo::ClientOptions>());
    handle.states().manage(std::make_shared<mg::vault::VaultState>(dir / "vault.bin", mg::system_file_ops(),
                                                                   std::make_unique<mg::vault::MemoryCredentialStore>(),
                                                                   mg::vault::KdfParams{64, 1, 1}, mg::real_clock()));
    dispatcher = std::make_unique<mg::ipc::Dispatcher>(table, handle);
    connection_uri = std::move(uri);
  }

  // Puts the unreachable connection back when a fuzzed disconnect took it.
  void ensure_connection() {
    if (connection_uri.empty()) return;
    state->connections.with_write([&](auto& map) {
      if (map.contains(std::string(kConnId))) return;
      auto client = mg::mongo::Client::create(connection_uri);
      if (!client) std::abort();
      map.emplace(std::string(kConnId), mg::state::ConnectionEntry{"fuzz", mg::SecretString(connection_uri), *client});
    });
  }

  void call(const std::string& name, const mg::ipc::ParsedArguments& args) {
    ensure_connection();
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    dispatcher->dispatch(mg::ipc::Call{name, mg::ipc::Payload{args.value, false, args.duplicate, args.too_deep},
                                       nullptr,
                                       mg::ipc::Responder([promise](mg::ipc::Reply) { promise->set_value(); })});
    // Every call answers; one that never does is a hang for libFuzzer.
    done.wait();
  }

  std::shared_ptr<mg::ipc::CommandTable> table;
  mg::ipc::AppHandle handle;
  std::shared_ptr<mg::state::AppState> state;
  std::unique_ptr<mg::ipc::Dispatcher> dispatcher;
  std::string connection_uri;
};

// Whether a connection string names only the unreachable address: the host
// list is what follows the last "@" (or the scheme) up to "/" or "?". Any
// other address might answer.
bool names_only_unreachable(std::string_view uri) {
  constexpr std::string_view scheme = "mongodb://";
  if (!uri.starts_with(scheme)) return uri.find("://") == std::string_view::npos;
  std::string_view rest = uri.substr(scheme.size());
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest.substr(0, rest.find_first_of("/?")) == "127.0.0.1:9";
}

// Replaces "@conn" by the connection id, moves paths under the work folder
// and shortens the timeouts of connection strings, in place. Returns false
// for arguments that must not be run (a connection string naming another
// address).
bool adapt(Json& value, std::string_view key) {
  if (value.is_structured()) {
    for (auto& [child_key, child] : value.items()) {
      if (!adapt(child, value.is_object() ? child_key : key)) return false;
    }
    return true;
  }
  if (!value.is_string()) return true;
  auto& text = value.get_ref<std::string&>();
  if (text == kConnToken) text = kConnId;
  if (key == "uri" && !names_only_unreachable(text)) return false;
  if (key == "path") text = (work_dir() / "paths").string() + (text.starts_with('/') ? "" : "/") + text;
  if (key == "uri") text += text.find('?') == std::string::npos ? "/?" : "&";
  if (key == "uri") text += "serverSelectionTimeoutMS=30&connectTimeoutMS=30";
  return true;
}

// Structure-aware mutation: the arguments are parsed and one value is
// replaced by one of the shapes careless or hostile callers send (an empty,
// huge or NUL-holding string, the wrong type, deep nesting, an extreme
// number), so mutations stay valid JSON and reach the handlers instead of
// dying in the parser. Byte-level mutation runs otherwise, for the rest.
Json hostile_value(std::uint32_t pick, const Json& current) {
  switch (pick % 12) {
    case 0:
      return "";
    case 1:
      return std::string(1 + pick % 70000, 'x');
    case 2:
      return std::string("a\0b", 3);
    case 3:
      return nullptr;
    case 4:
      return pick % 2 == 0;
    case 5:
      return Json::array({current});
    case 6:
      return Json::object({{"$x", current}});
    case 7: {
      Json deep = current;
      for (std::uint32_t i = 0; i < 1 + pick % 300; ++i) deep = Json::array({deep});
      return deep;
    }
    case 8:
      return std::numeric_limits<std::uint64_t>::max();
    case 9:
      return std::numeric_limits<std::int64_t>::min();
    case 10:
      return 1e308 * (pick % 2 == 0 ? 10.0 : -10.0) / 10.0;
    default:
      return pick % 3 == 0 ? Json(-1) : Json(0.5);
  }
}

// The addresses of every value in `value`, depth first.
void collect_values(Json& value, std::vector<Json*>& out) {
  out.push_back(&value);
  if (value.is_structured()) {
    for (auto& child : value) collect_values(child, out);
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (seed % 3 == 0 || newline == std::string_view::npos) return LLVMFuzzerMutate(data, size, max_size);
  std::string_view text = input.substr(newline + 1);
  auto parsed = mg::ipc::parse_arguments_text(text);
  if (!parsed) return LLVMFuzzerMutate(data, size, max_size);
  Json& args = parsed->value;
  std::vector<Json*> values;
  collect_values(args, values);
  Json& target = *values[(seed / 3) % values.size()];
  target = hostile_value(seed / 7, target);
  std::string out(input.substr(0, newline + 1));
  out += args.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static App* bare = new App(work_dir() / "bare", "");
  static App* unreachable = new App(work_dir() / "unreachable", kUnreachable);
  static App* served = [] {
    const char* uri = std::getenv("MOSSGATE_TEST_URI");
    return uri != nullptr && *uri != '\0' ? new App(work_dir() / "served", uri) : nullptr;
  }();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string name(input.substr(0, newline));
  if (reaches_outside(name)) return 0;
  std::string_view text = input.substr(newline + 1);
  // Read as the doors read a body; a body that is no JSON gives no call.
  auto args = mg::ipc::parse_arguments_text(text);
  if (!args) return 0;
  if (!adapt(args->value, "")) return 0;
  bare->call(name, *args);
  unreachable->call(name, *args);
  if (served != nullptr) served->call(name, *args);
  return 0;
}
