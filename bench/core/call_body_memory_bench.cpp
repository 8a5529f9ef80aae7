// The memory of reading a call's body as the doors read it
// (ipc::parse_arguments_text), for bodies near the doors' bound: one
// argument holding a wide object, a long list of small numbers, or a long
// text. Each is read in a child process of its own so that its peak
// resident memory is its own.
// Reported: seconds, peak RSS in MB and peak RSS against the body's size
// (the body's own pages included).
//
//   call_body_memory_bench [megabytes, default 100]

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

namespace {

std::string body(const std::string& value) { return R"({"cmd":"stand_in","args":{"db":"d","value":)" + value + "}}"; }

std::string wide(std::size_t bytes) {
  std::string out = "{";
  out.reserve(bytes + 64);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 1000);
  }
  return out + "}";
}

std::string numbers(std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + 64);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += std::to_string(i % 1000) + ",";
  out.back() = ']';
  return out;
}

std::string text(std::size_t bytes) {
  std::string out = "\"";
  out.reserve(bytes + 64);
  while (out.size() < bytes) out += "lorem ipsum dolor sit amet, ";
  return out + "\"";
}

void measure(const char* name, const std::function<std::string()>& make) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string call = body(make());
    const auto start = std::chrono::steady_clock::now();
    auto parsed = mg::ipc::parse_arguments_text(call, /*argument_depth=*/2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const double peak = static_cast<double>(after.ru_maxrss) * 1024.0;
    std::printf("%-8s %6.1f MB body  %7.2f s  %8.1f MB peak RSS  %5.2fx the body  %s\n", name,
                static_cast<double>(call.size()) / 1e6, seconds, peak / 1e6, peak / static_cast<double>(call.size()),
                parsed ? "read" : parsed.error().to_text().c_str());
    std::fflush(stdout);
    ::_exit(parsed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it at start.
  mg::app::configure_allocator();
  const std::size_t bytes = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100) * 1000 * 1000;
  measure("wide", [&] { return wide(bytes); });
  measure("numbers", [&] { return numbers(bytes); });
  measure("text", [&] { return text(bytes); });
  return 0;
}
