// Listing and opening large chat files: a chat whose history holds one tool
// call with millions of argument members (the worst a chat within the file
// limit holds), written as the store writes it, then
//   list   — the chat list with no head file beside the chat (its first
//            listing; later ones read the small head file),
//   open   — the chat as the interface opens it (its transcript),
//   resume — the whole chat, history included, as a turn continues it.
// Each runs in a child process of its own, so that its peak resident memory
// is its own; reported: seconds and peak RSS in MB, and the file's size.
//
//   ai_chat_file_bench [members, default 13000000: a file of 239 MiB, near
//                       the store's limit of 256 MiB]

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

#include "ai/chat_store.hpp"
#include "core/file_ops.hpp"
#include "testing.hpp"

namespace {

constexpr const char* kId = "0b7e1c9a-5d3f-4e2a-8c61-0000000000b1";

// A chat file of `members` argument members, in the store's own layout.
void write_chat(const std::filesystem::path& file, long members) {
  std::ofstream out(file, std::ios::binary);
  out << R"({"id":")" << kId << R"(","title":"big","created":1,"updated":2,"context":null,"messages":[)"
      << R"({"role":"user","content":[{"type":"text","text":"go"}]},)"
      << R"({"role":"assistant","content":[{"type":"tool_call","id":"call_1","name":"find","arguments":{)";
  for (long i = 0; i < members; ++i) out << (i > 0 ? "," : "") << "\"m" << i << "\":" << i;
  out << R"(}}]}],"items":[{"kind":"user","text":"go"},{"kind":"tool","id":"call_1","tool":"find",)"
      << R"("summary":"shop.orders","status":"done","output":"[]","source":"copilot"},)"
      << R"({"kind":"assistant","text":"Done."}]})";
}

// Runs `work` in a child; prints its time and peak RSS.
void measure(const char* name, const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-7s %8.2f s  %8.1f MB peak RSS  %s\n", name, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  const long members = argc > 1 ? std::atol(argv[1]) : 13000000;
  mg::testing::TempDir dir;
  const auto file = dir.path() / (std::string(kId) + ".json");
  write_chat(file, members);
  std::printf("chat file: %.1f MB, %ld argument members\n", static_cast<double>(std::filesystem::file_size(file)) / 1e6,
              members);
  if (std::filesystem::file_size(file) > mg::ai::kMaxChatFileBytes) {
    std::fprintf(stderr,
                 "the chat file is past the store's limit of %zu MiB: the store refuses it; ask fewer members\n",
                 mg::ai::kMaxChatFileBytes >> 20);
    return 1;
  }
  auto& ops = mg::system_file_ops();
  measure("list", [&] {
    std::filesystem::remove(dir.path() / (std::string(kId) + ".head"));
    auto heads = mg::ai::list_chats(dir.path(), ops);
    return heads.size() == 1 && heads[0].items == 3;
  });
  measure("open", [&] {
    auto chat = mg::ai::load_chat(dir.path(), kId, ops, mg::ai::ChatPart::transcript);
    return chat.has_value() && chat->items.size() == 3;
  });
  measure("resume", [&] {
    auto chat = mg::ai::load_chat(dir.path(), kId, ops);
    return chat.has_value() && chat->items.size() == 3;
  });
  return 0;
}
