// Listing, opening and continuing large chat files, written as the store
// writes them:
//   wide  — a history holding one tool call with millions of argument
//           members (the worst a chat within the file limit holds);
//   long  — millions of small items beside a history of many short
//           messages, tool calls and results.
// For each file:
//   list     — the chat list with no head file beside the chat (its first
//              listing; later ones read the small head file),
//   open     — the chat as the interface opens it: its transcript and the
//              reply's text,
//   resume   — the whole chat, history included, as a turn reads it,
//   continue — one more message: the chat read, the user's item saved, the
//              history sent to a provider (its request written; the
//              address refuses the connection) and the chat saved again.
// Each runs in a child process of its own, so that its peak resident memory
// is its own; reported: seconds, peak RSS in MB and peak RSS against the
// file's size.
//
//   ai_chat_file_bench [wide members, default 13000000: a file of 239 MiB]
//                      [long items, default 3000000: a file of about 170 MiB]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ai/agent/agent.hpp"
#include "ai/chat_store.hpp"
#include "core/file_ops.hpp"
#include "ipc/json_text.hpp"
#include "ipc/reply.hpp"
#include "testing.hpp"

namespace {

constexpr const char* kWideId = "0b7e1c9a-5d3f-4e2a-8c61-0000000000b1";
constexpr const char* kLongId = "0b7e1c9a-5d3f-4e2a-8c61-0000000000b2";

// A chat file of `members` argument members.
void write_wide_chat(const std::filesystem::path& file, long members) {
  std::ofstream out(file, std::ios::binary);
  out << R"({"id":")" << kWideId << R"(","title":"big","created":1,"updated":2,"context":null,"messages":[)"
      << R"({"role":"user","content":[{"type":"text","text":"go"}]},)"
      << R"({"role":"assistant","content":[{"type":"tool_call","id":"call_1","name":"find","arguments":{)";
  for (long i = 0; i < members; ++i) out << (i > 0 ? "," : "") << "\"m" << i << "\":" << i;
  out << R"(}}]}],"items":[{"kind":"user","text":"go"},{"kind":"tool","id":"call_1","tool":"find",)"
      << R"("summary":"shop.orders","status":"done","output":"[]","source":"copilot"},)"
      << R"({"kind":"assistant","text":"Done."}]})";
}

// A chat file of `items` small items and a history of a tenth as many
// exchanges.
void write_long_chat(const std::filesystem::path& file, long items) {
  std::ofstream out(file, std::ios::binary);
  out << R"({"id":")" << kLongId << R"(","title":"long","created":1,"updated":2,"context":"prod › shop","messages":[)";
  const long exchanges = items / 40;
  for (long i = 0; i < exchanges; ++i) {
    out << (i > 0 ? "," : "") << R"({"role":"user","content":[{"type":"text","text":"Why is query )" << i
        << R"( slow?"}]},)"
        << R"({"role":"assistant","content":[{"type":"text","text":"Let me look."},{"type":"tool_call","id":"c)" << i
        << R"(","name":"explain","arguments":{"db":"shop","coll":"orders","filter":{"n":)" << i << R"(}}}]},)"
        << R"({"role":"tool","content":[{"type":"tool_result","id":"c)" << i
        << R"(","name":"explain","content":"COLLSCAN over 1000 documents","isError":false}]},)"
        << R"({"role":"assistant","content":[{"type":"text","text":"It scans the whole collection; an index on n helps."}]})";
  }
  out << R"(],"items":[)";
  for (long i = 0; i < items; ++i) {
    out << (i > 0 ? "," : "")
        << (i % 2 == 0 ? R"({"kind":"user","text":"message )" : R"({"kind":"assistant","text":"answer )") << i
        << R"("})";
  }
  out << "]}";
}

// Runs `work` in a child; prints its time and peak RSS against `bytes`.
void measure(const char* name, std::uintmax_t bytes, const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  std::printf("  %-9s %8.2f s  %8.1f MB peak RSS  %5.2fx the file  %s\n", name, seconds, peak / 1e6,
              peak / static_cast<double>(bytes), WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "FAILED");
}

// What a turn does to a chat before and around its first model request.
bool continue_chat(const std::filesystem::path& dir, const char* id) {
  auto& ops = mg::system_file_ops();
  auto chat = mg::ai::load_chat(dir, id, ops);
  if (!chat) return false;
  chat->items.emplace_back(mg::ai::UserItem{"and now?"});
  if (!mg::ai::save_chat(dir, *chat, ops, *mg::real_clock())) return false;
  std::vector<mg::agent::Message> history = std::exchange(chat->messages, {});
  mg::agent::AgentConfig config;
  config.client = mg::agent::make_openai_client(
      {mg::platform::make_http_client(), "http://127.0.0.1:9", mg::SecretString(""), nullptr}, false);
  config.model = "m";
  bool failed = false;
  mg::agent::run_stream(config, mg::agent::Message::user("and now?"), history, mg::CancelToken(),
                        [&](mg::agent::StreamItem&& item) {
                          failed = failed || item.kind == mg::agent::StreamItem::Kind::error;
                          return true;
                        });
  chat->messages = std::move(history);
  return failed && mg::ai::save_chat(dir, *chat, ops, *mg::real_clock()).has_value();
}

bool open_chat(const std::filesystem::path& dir, const char* id) {
  auto& ops = mg::system_file_ops();
#ifdef MG_BENCH_STORED_TRANSCRIPT
  auto chat = mg::ai::load_chat(dir, id, ops, mg::ai::ChatPart::transcript);
#else
  auto chat = mg::ai::load_conversation(dir, id, ops);
#endif
  if (!chat) return false;
  auto text = mg::ipc::reply_text(mg::ipc::reply_json(std::move(*chat)));
  return text.size() > 0;
}

void run_all(const std::filesystem::path& dir, const char* id, std::size_t items) {
  const auto file = dir / (std::string(id) + ".json");
  const auto bytes = std::filesystem::file_size(file);
  auto& ops = mg::system_file_ops();
  measure("list", bytes, [&] {
    std::filesystem::remove(dir / (std::string(id) + ".head"));
    auto heads = mg::ai::list_chats(dir, ops);
    for (const auto& h : heads) {
      if (h.id == id) return h.items == items;
    }
    return false;
  });
  measure("open", bytes, [&] { return open_chat(dir, id); });
  measure("resume", bytes, [&] {
    auto chat = mg::ai::load_chat(dir, id, ops);
    return chat.has_value() && chat->items.size() == items;
  });
  measure("continue", bytes, [&] { return continue_chat(dir, id); });
}

}  // namespace

int main(int argc, char** argv) {
  const long members = argc > 1 ? std::atol(argv[1]) : 13000000;
  const long items = argc > 2 ? std::atol(argv[2]) : 3000000;
  mg::testing::TempDir dir;
  const auto wide = dir.path() / (std::string(kWideId) + ".json");
  const auto longer = dir.path() / (std::string(kLongId) + ".json");
  write_wide_chat(wide, members);
  write_long_chat(longer, items);
  for (const auto& file : {wide, longer}) {
    if (std::filesystem::file_size(file) > mg::ai::kMaxChatFileBytes) {
      std::fprintf(stderr, "%s is past the store's limit of %zu MiB: the store refuses it; ask for less\n",
                   file.c_str(), mg::ai::kMaxChatFileBytes >> 20);
      return 1;
    }
  }
  std::printf("wide chat: %.1f MB, %ld argument members\n", static_cast<double>(std::filesystem::file_size(wide)) / 1e6,
              members);
  run_all(dir.path(), kWideId, 3);
  std::printf("long chat: %.1f MB, %ld items, %ld history messages\n",
              static_cast<double>(std::filesystem::file_size(longer)) / 1e6, items, items / 40 * 4);
  run_all(dir.path(), kLongId, static_cast<std::size_t>(items));
  return 0;
}
