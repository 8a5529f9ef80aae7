// Outside JSON text through every reader that takes it: wide objects of
// 10,000, 100,000 and 1,000,000 members and values 100, 10,000 and
// 1,000,000 levels deep, each inside the envelope its reader expects (a call
// through either door, an MCP request, a provider's streamed tool call, a
// stored chat, a stored connection list, a server log line, shell syntax).
//
// Printed per reader and size: the text's size, the time, the time per
// megabyte and the outcome (read, or the reader's error); then, per reader
// and shape, the spread of time per megabyte from the smallest to the
// largest text. A reader costs time in proportion to its input when that
// spread stays within 2×.
//
// Then objects of 32,768 and 131,072 members whose names collide, as
// someone who chose them offline would send: names whose hash has its low
// fourteen bits zero, under the standard library's string hash with its fixed
// seed, and under the program's own member-name hash with this process's
// key (as if the key had leaked). Printed per reader: the time for ordinary
// names of the same length and the time for each kind of colliding names as
// a multiple of it. Names are chosen by brute force, a few seconds at the
// start. Run by hand, naming readers to run only those; --collisions runs
// only the colliding names:
//
//   build/release/bench/core/json_readers_bench [--collisions] ["chat file" ...]

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent/agent.hpp"
#include "ai/agent/provider.hpp"
#include "ai/chat_store.hpp"
#include "connections/saved_store.hpp"
#include "core/json.hpp"
#include "core/name_hash.hpp"
#include "fake_env.hpp"
#include "ipc/invocation.hpp"
#include "ipc/json_text.hpp"
#include "mcp/http_rules.hpp"
#include "monitor/slow_log.hpp"
#include "query/handlers.hpp"

namespace {

using Json = mg::Json;
using Clock = std::chrono::steady_clock;

std::string wide(std::size_t members) {
  std::string text = "{";
  text.reserve(members * 16);
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// "k" and the hexadecimal digits of `n`, written into `buffer`.
std::string_view hex_name(std::size_t n, std::span<char, 2 + 2 * sizeof(std::size_t)> buffer) {
  buffer[0] = 'k';
  const auto end = std::to_chars(buffer.data() + 1, buffer.data() + buffer.size(), n, 16).ptr;
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// The low bits that colliding names have zero: in a table of any size they
// start in at most one slot of every 16,384, so each lands about
// 16,384 × (members ÷ slots) ÷ 2 slots past its own under linear probing.
constexpr std::size_t kCollidingBits = 0x3FFF;

// `count` names of the form k<hex> whose `hash` has the low bits of
// kCollidingBits zero.
template <class Hash>
std::vector<std::string> colliding_names(std::size_t count, Hash hash) {
  std::vector<std::string> names;
  names.reserve(count);
  std::array<char, 2 + 2 * sizeof(std::size_t)> buffer;
  for (std::size_t n = 0; names.size() < count; ++n) {
    const std::string_view name = hex_name(n, buffer);
    if ((hash(name) & kCollidingBits) == 0) names.emplace_back(name);
  }
  return names;
}

// As many names of the same lengths, taken without looking at their hash.
std::vector<std::string> ordinary_names(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  std::array<char, 2 + 2 * sizeof(std::size_t)> buffer;
  for (std::size_t n = 0; n < count; ++n) names.emplace_back(hex_name(n * (kCollidingBits + 1), buffer));
  return names;
}

std::string object_of(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += '"' + names[i] + "\":" + std::to_string(i);
  }
  return text + "}";
}

std::string deep(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// `text` as the contents of a JSON string.
std::string as_string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The argument of the loopback door's stand-in call, read as a command's
// row reads it.
struct EchoArgs {
  mg::Json value;
};
const mg::ipc::record::RecordSpec<EchoArgs>& record_spec(std::type_identity<EchoArgs>) {
  static const mg::ipc::record::RecordSpec<EchoArgs> spec{
      "EchoArgs", {mg::ipc::record::required("value", &EchoArgs::value, mg::ipc::decode::any)}};
  return spec;
}

struct Reader {
  std::string name;
  // The reader's input around the value `v`.
  std::function<std::string(const std::string& v)> wrap;
  // Reads the input; the outcome ("read" or the error).
  std::function<std::string(const std::string& input)> read;
};

std::string outcome_of(const mg::AppError& e) { return e.code() + ": " + e.detail().value_or(""); }

std::vector<Reader> readers() {
  std::vector<Reader> out;
  out.push_back(
      {"loopback door", [](const std::string& v) { return R"({"db":"d","value":)" + v + "}"; },
       [](const std::string& input) -> std::string {
         auto parsed = mg::ipc::parse_arguments_text(input, 1);
         if (!parsed) return "not JSON";
         mg::ipc::Invocation in(
             "echo", mg::ipc::Payload{std::move(parsed->value), false, parsed->duplicate, parsed->too_deep}, nullptr,
             mg::ipc::AppHandle(std::make_shared<mg::ipc::StateRegistry>(), std::make_shared<mg::ipc::EventSink>()));
         auto value = in.arguments(record_spec(std::type_identity<EchoArgs>{}));
         return value ? "read" : value.error().value().dump();
       }});
  out.push_back({"window door",
                 [](const std::string& v) { return R"({"cmd":"echo","args":{"db":"d","value":)" + v + "}}"; },
                 [](const std::string& input) -> std::string {
                   auto parsed = mg::ipc::parse_arguments_text(input, 2);
                   if (!parsed) return "not a call";
                   return parsed->too_deep ? "argument too deep" : "read";
                 }});
  out.push_back(
      {"MCP endpoint",
       [](const std::string& v) {
         return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"find","arguments":{"filter":)" + v +
                "}}}";
       },
       [](const std::string& input) -> std::string {
         auto parsed = mg::mcp::parse_json_body(input);
         return parsed.value ? "read" : parsed.error;
       }});
  out.push_back(
      {"provider stream",
       [](const std::string& v) {
         return R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"find","arguments":")" +
                as_string_text(v) +
                "\"}}]},\"finish_reason\":null}]}\n\n"
                R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"
                "\n\ndata: [DONE]\n\n";
       },
       [](const std::string& input) -> std::string {
         mg::agent::ClientOptions options;
         options.http = mg::testing::ScriptedHttp::replying(200, input);
         options.base_url = "http://127.0.0.1:9";
         auto client = mg::agent::make_openai_client(std::move(options), false);
         mg::agent::ModelRequest request;
         request.model = "m";
         request.messages.push_back(mg::agent::Message::user("hi"));
         auto response = client->complete(request, mg::CancelToken(), [](std::string_view) {});
         if (!response) return response.error().message;
         for (const auto& part : response->message.content) {
           if (part.kind == mg::agent::Part::Kind::tool_call &&
               mg::agent::json_depth(part.arguments) > mg::agent::kMaxArgumentDepth) {
             return "arguments too deep";
           }
         }
         return "read";
       }});
  out.push_back({"chat file",
                 [](const std::string& v) {
                   mg::ai::Stored chat = mg::ai::new_chat("look", std::nullopt, *mg::real_clock());
                   chat.items.push_back(mg::ai::UserItem{"look"});
                   mg::agent::Message call{mg::agent::Role::assistant, {}};
                   call.content.push_back(mg::agent::Part::make_tool_call("c1", "find", Json{{"filter", "VALUE"}}));
                   chat.messages = {mg::agent::Message::user("look"), call};
                   std::string text = mg::ai::format_chat(chat);
                   text.replace(text.find(R"("VALUE")"), 7, v);
                   return text;
                 },
                 [](const std::string& input) -> std::string {
                   auto chat = mg::ai::parse_chat(input);
                   if (!chat) return outcome_of(chat.error());
                   return chat->messages.size() == 2 ? "read" : "history rebuilt from the items";
                 }});
  out.push_back({"connections file",
                 [](const std::string& v) {
                   // The value's members join those of a saved connection.
                   std::string record = R"([{"id":"c1","name":"n","uri":"mongodb://h")";
                   if (v.starts_with('{') && v != "{}") return record + "," + v.substr(1) + "]";
                   return record + R"(,"extra":)" + v + "}]";
                 },
                 [](const std::string& input) -> std::string {
                   auto list = mg::connections::parse_saved_connections(input);
                   return list ? "read" : outcome_of(list.error());
                 }});
  out.push_back({"log line",
                 [](const std::string& v) {
                   return R"({"t":{"$date":"2024-05-01T10:00:00.000+00:00"},"s":"I","c":"COMMAND","id":51803,)"
                          R"("ctx":"conn1","msg":"Slow query","attr":{"type":"command","ns":"db.c",)"
                          R"("command":{"find":"c","filter":)" +
                          v + R"(},"durationMillis":150}})";
                 },
                 [](const std::string& input) -> std::string {
                   return mg::monitor::parse_slow_query_log_line(input) ? "read" : "no slow operation";
                 }});
  out.push_back({"shell syntax", [](const std::string& v) { return "[{$match: {a: " + v + "}}]"; },
                 [](const std::string& input) -> std::string {
                   auto stages = mg::query::parse_pipeline_stages(input);
                   return stages ? "read" : outcome_of(stages.error());
                 }});
  return out;
}

// The time of one read of `input`, the quickest of at least three rounds
// and as many as fit in 200 ms (at most 1,000), so that other work on the
// machine weighs less; and its outcome.
std::pair<double, std::string> time_read(const Reader& reader, const std::string& input) {
  int rounds = 0;
  std::string outcome;
  double ms = 0;
  const auto start = Clock::now();
  do {
    const auto round = Clock::now();
    outcome = reader.read(input);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - round).count();
    ms = rounds == 0 ? took : std::min(ms, took);
    ++rounds;
  } while ((rounds < 3 || Clock::now() - start < std::chrono::milliseconds(200)) && rounds < 1000);
  if (outcome.size() > 70) outcome = outcome.substr(0, 70) + "…";
  return {ms, outcome};
}

struct Size {
  std::string shape;
  std::string label;
  std::string value;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only(argv + 1, argv + argc);
  const auto flag = std::find(only.begin(), only.end(), "--collisions");
  const bool collisions_only = flag != only.end();
  if (collisions_only) only.erase(flag);
  std::vector<Size> sizes = {
      {"wide", "10,000 members", wide(10000)},      {"wide", "100,000 members", wide(100000)},
      {"wide", "1,000,000 members", wide(1000000)}, {"deep", "100 levels", deep(100)},
      {"deep", "10,000 levels", deep(10000)},       {"deep", "1,000,000 levels", deep(1000000)},
  };
  // A brief run (MOSSGATE_BENCH_BRIEF set) keeps the smallest size of each
  // shape and a small object of colliding names: it checks that every
  // reader still runs, not what it costs.
  const char* brief_setting = std::getenv("MOSSGATE_BENCH_BRIEF");
  const bool brief = brief_setting != nullptr && *brief_setting != '\0';
  if (brief) {
    std::erase_if(sizes, [](const Size& size) { return size.label != "10,000 members" && size.label != "100 levels"; });
  }
  if (!collisions_only) {
    std::printf("%-16s %-18s %10s %10s %12s  %s\n", "reader", "value", "MB", "ms", "ms per MB", "outcome");
  }
  for (const Reader& reader : readers()) {
    if (collisions_only) break;
    if (!only.empty() && std::find(only.begin(), only.end(), reader.name) == only.end()) continue;
    std::map<std::string, std::vector<double>> per_mb;
    for (const Size& size : sizes) {
      const std::string input = reader.wrap(size.value);
      const double mb = static_cast<double>(input.size()) / (1024.0 * 1024.0);
      // Small texts are read several times, for a steadier figure.
      const auto [ms, outcome] = time_read(reader, input);
      per_mb[size.shape].push_back(ms / mb);
      std::printf("%-16s %-18s %10.2f %10.2f %12.2f  %s\n", reader.name.c_str(), size.label.c_str(), mb, ms, ms / mb,
                  outcome.c_str());
    }
    for (const auto& [shape, figures] : per_mb) {
      const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
      std::printf("%-16s %-18s spread of ms per MB: %.2f×\n", reader.name.c_str(), shape.c_str(), *high / *low);
    }
    std::fflush(stdout);
  }

  struct Names {
    std::size_t count;
    std::string ordinary, standard, own;
  };
  const std::vector<std::size_t> counts =
      brief ? std::vector<std::size_t>{1024} : std::vector<std::size_t>{32768, 131072};
  const std::size_t most = counts.back();
  const auto standard_names =
      colliding_names(most, [](std::string_view name) { return std::hash<std::string_view>{}(name); });
  const auto own_names =
      colliding_names(most, [](std::string_view name) { return mg::name_hash(mg::process_name_key(), name); });
  const auto plain_names = ordinary_names(most);
  std::vector<Names> names;
  for (const std::size_t count : counts) {
    const auto first = [count](const std::vector<std::string>& all) {
      return object_of(std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
    };
    names.push_back({count, first(plain_names), first(standard_names), first(own_names)});
  }
  std::printf("\n%-16s %-16s %12s %22s %22s\n", "reader", "members", "ordinary ms", "std::hash names ms (×)",
              "own hash names ms (×)");
  for (const Reader& reader : readers()) {
    if (!only.empty() && std::find(only.begin(), only.end(), reader.name) == only.end()) continue;
    for (const Names& n : names) {
      const auto [ordinary, outcome] = time_read(reader, reader.wrap(n.ordinary));
      const auto [standard, standard_outcome] = time_read(reader, reader.wrap(n.standard));
      const auto [own, own_outcome] = time_read(reader, reader.wrap(n.own));
      std::printf("%-16s %-16zu %12.2f %14.2f (%4.2f×) %14.2f (%4.2f×)  %s\n", reader.name.c_str(), n.count, ordinary,
                  standard, standard / ordinary, own, own / ordinary, outcome.c_str());
      if (standard_outcome != outcome || own_outcome != outcome) {
        std::printf("%-16s %-16s outcomes differ: %s / %s\n", "", "", standard_outcome.c_str(), own_outcome.c_str());
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
