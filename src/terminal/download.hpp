#pragma once
// The mongosh download job: reads the release feed, chooses the newest build
// for this machine (a gzip-compressed tar for Linux and the machine's
// architecture), streams the archive into the tools folder while hashing it
// and reporting "job-progress", checks the published SHA-256, installs it
// and validates the installed executable.
//
// Nothing downloaded is run before it has passed the checksum and the
// installer's checks; a failed or cancelled job leaves no download file and
// no half-installed mongosh. Cancelling works while the feed or the archive
// is in transfer ("job.cancelled"); from the end of the body on, the job runs
// to its end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "terminal/discovery.hpp"
#include "terminal/install.hpp"

namespace mg::ipc {
class EventSink;
}

namespace mg::terminal {

// MongoDB's download host: the feed lives under it, and every archive must.
inline constexpr std::string_view kDownloadHost = "https://downloads.mongodb.com";
inline constexpr std::string_view kFeedPath = "/compass/mongosh.json";
// A progress event at least every this many bytes.
inline constexpr std::uint64_t kProgressStep = 524288;

struct DownloadConfig {
  // Scheme and host (and port) of the feed; archives must begin with it and "/".
  std::string host = std::string(kDownloadHost);
  // The platform sought in the feed: "linux" and the machine's architecture.
  std::string os = "linux";
  std::string arch;
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::seconds idle_timeout{120};
  std::uint64_t max_feed = std::uint64_t{16} << 20;
  std::uint64_t max_archive = std::uint64_t{1} << 30;
  ExtractLimits extract;
  ValidateOptions validate;
};

// The machine's architecture as uname reports it ("x86_64", "aarch64").
std::string machine_arch();

// "expected <published>, got <computed>" unless the trimmed published digest
// equals the computed one (letter case aside).
std::optional<std::string> checksum_mismatch(std::string_view published, std::string_view computed_hex);

// The body of `shell_download_mongosh`. Errors: "shell.metadata",
// "shell.noBuild" {os, arch}, "shell.download", "shell.checksum", "io",
// "job.cancelled", the installer's and the validation's errors. The archive
// is written through `files` (the Env's).
Result<MongoshPath> download_mongosh_job(state::AppState& state, ipc::EventSink& events, std::string_view job_id,
                                         const std::filesystem::path& data_dir, platform::HttpClient& http,
                                         FileOps& files, platform::ProcessRunner& runner, const DownloadConfig& config);

}  // namespace mg::terminal
