#include "monitor/running_captures.hpp"

#include <algorithm>
#include <cmath>

namespace mg::monitor::detail {
namespace {

// A sample rate read back may differ from the one sent by a rounding of
// its text form, never by a step.
constexpr double kMarkTolerance = 2.5e-16;

}  // namespace

// Whether a server that holds `current` holds one of `marks`.
bool holds_mark(const PreviousProfilerSettings& current, const std::vector<double>& marks) {
  if (current.slow_ms != 0.0 || !is_capture_mark(current.sample_rate)) return false;
  return std::ranges::any_of(marks,
                             [&](double mark) { return std::fabs(current.sample_rate - mark) <= kMarkTolerance; });
}

// Whether a server holding `current` is under some capture's mark.
bool holds_any_mark(const PreviousProfilerSettings& current) {
  return current.slow_ms == 0.0 && is_capture_mark(current.sample_rate);
}

// Whether a server known by `server` and holding `current` is the one the
// running capture with `marks` and `fingerprint` changed: the mark was set
// moments ago by this copy, and is proof enough unless the fingerprint
// says otherwise.
bool is_under(const ServerName& server, const PreviousProfilerSettings& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint) {
  return judge(server, current, marks, fingerprint, Fingerprint::optional) == Verdict::mine;
}

void keep_last_marks(std::vector<double>& marks) {
  if (marks.size() > kMaxJournalMarks) marks.erase(marks.begin(), marks.end() - kMaxJournalMarks);
}

// The key of the lock that orders the changes to one server's settings: the
// server process's own id where it gives one, else the connection itself. A
// name, an address, even a host, pid and start time may be shared by two
// servers (two containers), and two servers sharing a lock would hold up
// each other's captures; two connections to one server without an id only
// order their changes less strictly (the marks still tell them apart).
std::string server_key(const ServerName& server, const mongo::Client& client) {
  if (!server.fingerprint.process_id.empty()) return "process:" + server.fingerprint.process_id;
  return "connection:" + std::to_string(reinterpret_cast<std::uintptr_t>(&client));
}

}  // namespace mg::monitor::detail
