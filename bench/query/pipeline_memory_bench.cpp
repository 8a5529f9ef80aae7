// The memory of the stage editor's parse of a large typed pipeline:
// `parse_pipeline_stages` as a door runs it, the stages read and the reply's
// text written. Three pipelines of about the same size, each parsed in a
// child process of its own so that its peak resident memory is its own:
//   numbers — one $match whose $in lists small numbers (the densest text),
//   words   — one $match whose $in lists short strings,
//   stages  — many small stages of mixed values.
// Reported: seconds, peak RSS in MB and peak RSS against the text's size
// (the text's own pages included).
//
//   pipeline_memory_bench [megabytes, default 50]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/memory_settings.hpp"
#include "ipc/json_text.hpp"
#include "ipc/reply.hpp"
#include "query/handlers.hpp"

namespace {

std::string numbers(std::size_t bytes) {
  std::string out = "[{$match: {n: {$in: [";
  for (std::size_t i = 0; out.size() < bytes; ++i) out += std::to_string(i % 1000) + ",";
  return out + "]}}}]";
}

std::string words(std::size_t bytes) {
  std::string out = "[{$match: {s: {$in: [";
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "'w" + std::to_string(i % 100000) + "',";
  return out + "]}}}]";
}

std::string stages(std::size_t bytes) {
  std::string out = "[";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "{$match: {name: 'item " + std::to_string(i) + "', n: {$gte: " + std::to_string(i) +
           ", $lt: 1.5}, at: ISODate('2024-05-01'), tags: ['a', 'b']}},";
  }
  return out + "]";
}

bool parse(const std::string& text) {
#ifdef MG_BENCH_BEFORE
  auto stages = mg::query::parse_pipeline_stages(text);
  if (!stages) return false;
  auto reply = mg::ipc::reply_text(mg::ipc::reply_json(mg::ipc::items_of<mg::ipc::JsonDocument>(std::move(*stages))));
#else
  auto stages = mg::query::pipeline_stages(text);
  if (!stages) return false;
  auto reply = mg::ipc::reply_text(mg::ipc::reply_json(std::move(*stages)));
#endif
  return reply.size() > text.size();
}

void measure(const char* name, const std::function<std::string()>& make) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string text = make();
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = parse(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const double peak = static_cast<double>(after.ru_maxrss) * 1024.0;
    std::printf("%-8s %6.1f MB text  %7.2f s  %8.1f MB peak RSS  %5.2fx the text  %s\n", name,
                static_cast<double>(text.size()) / 1e6, seconds, peak / 1e6, peak / static_cast<double>(text.size()),
                ok ? "ok" : "FAILED");
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it at start.
  mg::app::configure_allocator();
  const std::size_t bytes = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50) * 1000 * 1000;
  measure("numbers", [&] { return numbers(bytes); });
  measure("words", [&] { return words(bytes); });
  measure("stages", [&] { return stages(bytes); });
  return 0;
}
