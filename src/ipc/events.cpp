#include "ipc/events.hpp"

#include <array>

namespace mg::ipc {
namespace {

constexpr auto kNames = std::apply([](const auto&... row) { return std::array{row.name...}; }, kEvents);

}  // namespace

void to_json(nlohmann::ordered_json& out, const JobProgress& progress) {
  out = nlohmann::ordered_json::object();
  out["jobId"] = progress.job_id;
  out["processed"] = progress.processed;
  out["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  out["failed"] = progress.failed;
}

std::span<const std::string_view> declared_events() { return kNames; }

}  // namespace mg::ipc
