// Outside JSON text through every reader that takes it: wide objects of
// 10,000, 100,000 and 1,000,000 members and values 100, 10,000 and
// 1,000,000 levels deep, each inside the envelope its reader expects (a call
// through either door, an MCP request, a provider's streamed tool call, a
// stored chat, a server log line, shell syntax).
//
// Printed per reader and size: the text's size, the time, the time per
// megabyte and the outcome (read, or the reader's error); then, per reader
// and shape, the spread of time per megabyte from the smallest to the
// largest text. A reader costs time in proportion to its input when that
// spread stays within 2×. Run by hand, naming readers to run only those:
//
//   build/release/bench/core/json_readers_bench ["chat file" ...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent/agent.hpp"
#include "ai/agent/provider.hpp"
#include "ai/chat_store.hpp"
#include "core/json.hpp"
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

// A streamed answer replayed from memory, in 64 KiB chunks.
class ReplayHttp final : public mg::platform::HttpClient {
 public:
  explicit ReplayHttp(std::string body) : body_(std::move(body)) {}
  mg::platform::HttpResult<mg::platform::HttpHead> stream(const mg::platform::HttpRequest&, const mg::CancelToken&,
                                                          const mg::platform::BodyReceiver& receiver) override {
    mg::platform::HttpHead head;
    head.status = 200;
    if (receiver.on_head && !receiver.on_head(head)) return head;
    std::string_view body = body_;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      if (!receiver.on_chunk(body.substr(at, 65536))) {
        return std::unexpected(mg::platform::HttpError{mg::platform::HttpFailure::stopped, "stopped"});
      }
    }
    return head;
  }

 private:
  std::string body_;
};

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
         auto value = in.json("value");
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
         options.http = std::make_shared<ReplayHttp>(input);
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
                   mg::ai::Stored chat = mg::ai::new_chat("look", std::nullopt);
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

struct Size {
  std::string shape;
  std::string label;
  std::string value;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> only(argv + 1, argv + argc);
  std::vector<Size> sizes = {
      {"wide", "10,000 members", wide(10000)},      {"wide", "100,000 members", wide(100000)},
      {"wide", "1,000,000 members", wide(1000000)}, {"deep", "100 levels", deep(100)},
      {"deep", "10,000 levels", deep(10000)},       {"deep", "1,000,000 levels", deep(1000000)},
  };
  // A brief run (MOSSGATE_BENCH_BRIEF set) keeps the smallest size of each
  // shape: it checks that every reader still runs, not what it costs.
  if (const char* brief = std::getenv("MOSSGATE_BENCH_BRIEF"); brief != nullptr && *brief != '\0') {
    std::erase_if(sizes, [](const Size& size) { return size.label != "10,000 members" && size.label != "100 levels"; });
  }
  std::printf("%-16s %-18s %10s %10s %12s  %s\n", "reader", "value", "MB", "ms", "ms per MB", "outcome");
  for (const Reader& reader : readers()) {
    if (!only.empty() && std::find(only.begin(), only.end(), reader.name) == only.end()) continue;
    std::map<std::string, std::vector<double>> per_mb;
    for (const Size& size : sizes) {
      const std::string input = reader.wrap(size.value);
      const double mb = static_cast<double>(input.size()) / (1024.0 * 1024.0);
      // Small texts are read several times, for a steadier figure.
      int rounds = 0;
      std::string outcome;
      const auto start = Clock::now();
      do {
        outcome = reader.read(input);
        ++rounds;
      } while (Clock::now() - start < std::chrono::milliseconds(200) && rounds < 1000);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
      per_mb[size.shape].push_back(ms / mb);
      if (outcome.size() > 70) outcome = outcome.substr(0, 70) + "…";
      std::printf("%-16s %-18s %10.2f %10.2f %12.2f  %s\n", reader.name.c_str(), size.label.c_str(), mb, ms, ms / mb,
                  outcome.c_str());
    }
    for (const auto& [shape, figures] : per_mb) {
      const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
      std::printf("%-16s %-18s spread of ms per MB: %.2f×\n", reader.name.c_str(), shape.c_str(), *high / *low);
    }
    std::fflush(stdout);
  }
  return 0;
}
