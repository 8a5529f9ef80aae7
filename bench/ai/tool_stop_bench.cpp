// A stop while a tool call's huge argument is checked: one call whose
// document names `names` fields (a million by default, 11.9 MB), checked as
// the road to a call checks it (validate, then check_before_run), on a
// thread to which the turn's stop is bound. Reported per check: its time
// when nothing stops it, and the time from a stop `after` ms into it to its
// end (the best and worst of five rounds each).
//
//   ai_tool_stop_bench [names, default 1000000] [stop after ms, default 100] [tool]
//
// The tool: "find" (the names are its projection, the default), "aggregate"
// (a pipeline of one $project stage) or "insert_documents" (one document).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ai/tool_catalogue.hpp"
#include "core/cancel.hpp"
#include "tools/database_tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const bool brief = std::getenv("MOSSGATE_BENCH_BRIEF") != nullptr;
  const long names = argc > 1 ? std::atol(argv[1]) : (brief ? 100000 : 1000000);
  const long after_ms = argc > 2 ? std::atol(argv[2]) : (brief ? 10 : 100);
  const std::string tool = argc > 3 ? argv[3] : "find";
  std::string fields = "{";
  for (long i = 0; i < names; ++i) fields += "n" + std::to_string(i) + ": 1, ";
  fields += "z: 1}";
  mg::Json arguments;
  if (tool == "find") {
    arguments = mg::Json{{"filter", "{}"}, {"projection", fields}};
  } else if (tool == "aggregate") {
    arguments = mg::Json{{"pipeline", "[{$project: " + fields + "}]"}};
  } else if (tool == "insert_documents") {
    arguments = mg::Json{{"documents", "[" + fields + "]"}};
  } else {
    std::fprintf(stderr, "unknown tool %s: find, aggregate or insert_documents\n", tool.c_str());
    return 2;
  }
  const mg::ai::ToolTarget target{"c1", "shop", "orders"};
  auto tools = mg::tools::make_database_tools(std::make_shared<mg::tools::ToolWork>());
  std::printf("%s: %ld names, %.1f MB; stop %ld ms in\n", tool.c_str(), names, static_cast<double>(fields.size()) / 1e6,
              after_ms);

  struct Check {
    const char* name;
    bool before_run;
  };
  bool ok = true;
  for (const Check check : {Check{"validate", false}, Check{"check_before_run", true}}) {
    auto run = [&](const mg::CancelToken& stop) {
      mg::ThreadCancel bound(stop);
      return check.before_run ? tools->check_before_run(tool, arguments, target, stop)
                              : tools->validate(tool, arguments, stop);
    };
    std::vector<double> whole;
    std::vector<double> after_stop;
    for (int round = 0; round < 5; ++round) {
      const auto started = Clock::now();
      ok = static_cast<bool>(run(mg::CancelToken())) && ok;
      whole.push_back(ms(Clock::now() - started));

      const mg::CancelToken stop;
      Clock::time_point ended;
      std::thread checker([&] {
        (void)run(stop);
        ended = Clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      const auto stopped = Clock::now();
      stop.cancel();
      checker.join();
      // A check that ended before the stop came says nothing of the stop.
      if (ended >= stopped) after_stop.push_back(ms(ended - stopped));
    }
    std::sort(whole.begin(), whole.end());
    std::sort(after_stop.begin(), after_stop.end());
    std::printf("%-17s unstopped %7.1f–%7.1f ms   ", check.name, whole.front(), whole.back());
    if (after_stop.empty()) {
      std::printf("ended before the stop in every round\n");
    } else {
      std::printf("stop to end %6.1f–%6.1f ms (%zu of 5 rounds stopped)\n", after_stop.front(), after_stop.back(),
                  after_stop.size());
    }
  }
  if (!ok) std::printf("FAILED: an unstopped check refused the argument\n");
  return ok ? 0 : 1;
}
