/*
 * Downloads mongosh as a job and installs it under the data folder's tools. The release feed names
 * the build for this system, its archive is streamed into a temporary file and hashed on the way,
 * and the digest is compared with the published one when there is one. The archive is then
 * unpacked, and the staged copy must answer validate_mongosh before it takes the installed place.
 * Failures at any step leave through the job's result, and the temporary file is unlinked on
 * success and failure alike.
 */
#include "terminal/download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/ascii.hpp"
#include "core/atomic_file.hpp"
#include "core/codec.hpp"
#include "core/system_text.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/env.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "state/job_runner.hpp"
#include "terminal/handlers.hpp"
#include "terminal/release_feed.hpp"

namespace mg::terminal {
namespace fs = std::filesystem;

namespace {

AppError io_failure(int error, const fs::path& path) {
  return AppError("io").with_detail(path.string() + ": " + system_text(error));
}

// The error of a failed transfer: cancelled, or `code` with the client's text.
AppError transfer_error(const platform::HttpError& error, std::string_view code) {
  // Checked first, so that a cancelled transfer ends as a cancelled job and not as a failed
  // download.
  if (error.kind == platform::HttpFailure::cancelled) return state::job_cancelled();
  return AppError(std::string(code)).with_detail(error.message);
}

platform::HttpRequest get_request(std::string url, const DownloadConfig& config, std::uint64_t max_body) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = config.connect_timeout;
  // No limit on the whole transfer: a large archive on a slow link may take its time, and the idle
  // timeout deals with one that stalls.
  request.total_timeout = std::nullopt;
  request.idle_timeout = config.idle_timeout;
  request.max_body = max_body;
  return request;
}

Result<MongoshBuild> fetch_build(platform::HttpClient& http, const CancelToken& token, const DownloadConfig& config) {
  auto response = http.send(get_request(config.host + std::string(kFeedPath), config, config.max_feed), token);
  if (!response) return fail(transfer_error(response.error(), "shell.metadata"));
  if (response->head.status < 200 || response->head.status > 299) {
    return fail(
        AppError("shell.metadata").with_detail(platform::status_error_text(response->head.status, response->head.url)));
  }
  auto metadata = parse_metadata(response->body);
  if (!metadata) return fail(AppError("shell.metadata").with_detail(metadata.error()));
  auto build = select_mongosh_build(*metadata, config.os, config.arch);
  if (!build) return fail(AppError("shell.noBuild").with_param("os", config.os).with_param("arch", config.arch));
  // The archive must come from the configured host. The slash belongs to the test: without it, a
  // longer host name that begins with the same text would match.
  if (build->url.rfind(config.host + "/", 0) != 0) {
    return fail(AppError("shell.metadata").with_detail("unexpected URL " + build->url));
  }
  return *build;
}

// The descriptor of a file opened through FileOps, closed through them.
class OwnedFile {
 public:
  explicit OwnedFile(FileOps& files) : files_(files) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() { (void)close(); }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // A failed open leaves the descriptor negative and errno set, which the caller reads right after
  // valid().
  void open(const fs::path& path, int flags, mode_t mode) {
    (void)close();
    fd_ = files_.open(path.c_str(), flags, mode);
  }
  // 0 or the errno of a failed close.
  int close() {
    if (fd_ < 0) return 0;
    // The descriptor is forgotten before the close, even one that fails: closing the same number
    // again could hit a file opened since.
    const int rc = files_.close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  FileOps& files_;
  int fd_ = -1;
};

// Streams the archive into `file` through `files`, hashing it and reporting
// progress; returns its SHA-256 in lower-case hexadecimal.
Result<std::string> fetch_archive(platform::HttpClient& http, FileOps& files, const state::Job& job,
                                  const MongoshBuild& build, const fs::path& file, const DownloadConfig& config) {
  OwnedFile fd(files);
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  std::optional<std::uint64_t> declared;
  std::uint64_t written = 0;
  std::uint64_t reported = 0;
  // Why a callback stopped the transfer. The callbacks can only return false, so the reason is
  // kept here and picked up once the stream has ended.
  std::optional<AppError> own_error;

  platform::BodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpHead& head) {
    // Checked before the file is opened, so the body of an error page is not stored as an archive.
    if (head.status < 200 || head.status > 299) {
      own_error = AppError("shell.download").with_detail(platform::status_error_text(head.status, head.url));
      return false;
    }
    declared = head.content_length;
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and mode 0600 keeps the file
    // to its owner.
    fd.open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd.valid()) {
      own_error = io_failure(errno, file);
      return false;
    }
    job.progress(0, declared);
    return true;
  };
  receiver.on_chunk = [&](std::string_view chunk) {
    // Hashing the chunks as they arrive, in order, saves reading the file again afterwards.
    crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    if (int err = write_all_bytes(fd.get(), chunk, files); err != 0) {
      own_error = io_failure(err, file);
      return false;
    }
    written += chunk.size();
    // Limits how often progress is sent. With a step of 100 and chunks of 60, reports come at 120
    // and 240 bytes, not at 60 and 180.
    if (written - reported >= kProgressStep) {
      reported = written;
      job.progress(written, declared);
    }
    return true;
  };

  auto head = http.stream(get_request(build.url, config, config.max_archive), job.token(), receiver);
  if (!head) {
    // A stop requested by a callback reports the callback's own error; other endings, cancellation
    // included, report the client's.
    if (own_error && head.error().kind == platform::HttpFailure::stopped) return fail(std::move(*own_error));
    return fail(transfer_error(head.error(), "shell.download"));
  }
  // on_head ran (for an empty body, at the end) and opened the file.
  if (!fd.valid()) return fail(AppError("shell.download").with_detail("no response head for " + build.url));
  // Synced and closed with both results checked, because a write error may show up only here,
  // after the writes seemed to succeed.
  if (files.fsync(fd.get()) != 0) return fail(io_failure(errno, file));
  if (int err = fd.close(); err != 0) return fail(io_failure(err, file));
  // The last bytes may fall short of a step, so the end is reported apart. Without a declared
  // length, the bytes written serve as the total.
  job.progress(written, declared ? declared : std::optional<std::uint64_t>(written));
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, out);
  return codec::hex_text(out);
}

// The 36 characters of a UUID lose their four hyphens, leaving 32 hexadecimal digits for the file
// name.
std::string uuid_simple() {
  std::string id = uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

std::string machine_arch() {
  utsname name{};
  // If the system does not tell, the most common architecture is assumed rather than failing the
  // download.
  if (::uname(&name) != 0) return "x86_64";
  return name.machine;
}

std::optional<std::string> checksum_mismatch(std::string_view published, std::string_view computed_hex) {
  std::string_view trimmed = trim_unicode(published);
  bool same = trimmed.size() == computed_hex.size();
  // Only the published side is lowered, so `computed_hex` must already be lower-case: " ABCD "
  // matches "abcd", but "abcd" does not match "ABCD". Different lengths fail before the loop.
  for (std::size_t i = 0; same && i < trimmed.size(); ++i) same = ascii_lower(trimmed[i]) == computed_hex[i];
  if (same) return std::nullopt;
  return "expected " + std::string(published) + ", got " + std::string(computed_hex);
}

Result<MongoshPath> download_mongosh_job(state::AppState& state, ipc::EventSink& events, std::string_view job_id,
                                         const fs::path& data_dir, platform::HttpClient& http, FileOps& files,
                                         platform::ProcessRunner& runner, const DownloadConfig& config) {
  const fs::path tools = tools_dir_of(data_dir);
  // Filled inside the job by the staged copy's validation and read after it, so it must outlive
  // the job's body.
  std::string version;
  auto record = state::run_job(state, events, job_id, [&](state::Job& job) -> Result<fs::path> {
    MongoshBuild build = TRY(fetch_build(http, job.token(), config));
    std::error_code ec;
    // Folders that already exist are no error here.
    fs::create_directories(tools, ec);
    if (ec) return fail(AppError("io").with_detail(tools.string() + ": " + ec.message()));
    // A name of its own per download, so that two running at once do not write into the same file.
    fs::path file = tools / ("mongosh-" + uuid_simple() + ".download");
    // A nested function, so that an early return from TRY or fail leaves only this part and the
    // unlink after it still runs. The unlink's result is ignored: the file may not have been
    // created.
    auto installed = [&]() -> Result<fs::path> {
      std::string digest = TRY(fetch_archive(http, files, job, build, file, config));
      if (build.sha256) {
        if (auto mismatch = checksum_mismatch(*build.sha256, digest)) {
          return fail(AppError("shell.checksum").with_detail(*mismatch));
        }
      }
      try {
        // The new copy is checked where it was unpacked, before it replaces
        // the installed one: a copy that does not run never displaces one
        // that does.
        return extract_mongosh_archive(tools, file, build.tgz ? ArchiveKind::tgz : ArchiveKind::zip, files,
                                       config.extract, [&](const fs::path& staged) -> Status {
                                         // An error returned here refuses the staged copy; the
                                         // version is kept because extraction hands back only a
                                         // path.
                                         version = TRY(validate_mongosh(runner, staged, config.validate));
                                         return {};
                                       });
      } catch (const std::exception& e) {
        return fail(AppError("shell.extract").with_detail(e.what()));
      }
    }();
    (void)files.unlink(file.c_str());
    return installed;
  });
  // A failed or cancelled job returns here, so the version below is read only after a successful
  // validation.
  fs::path path = TRY(std::move(record.result));
  return MongoshPath{repaired_utf8(path.string()), std::move(version), MongoshSource::bundled};
}

// Command handlers (rows in terminal/commands.cpp).

ipc::Answer<MongoshPath> shell_download_mongosh_command(ipc::Invocation& in, const ShellDownloadArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  const std::string& job_id = args.job_id;
  auto data_dir = TRY(data_dir_of(in));
  auto env = ARG(in.state<platform::Env>("env"));
  DownloadConfig config;
  // Only the architecture is taken from the machine; the other settings keep their defaults.
  config.arch = machine_arch();
  return download_mongosh_job(*state, in.app().events(), job_id, data_dir, *env->http, *env->files, *env->processes,
                              config);
}

}  // namespace mg::terminal
