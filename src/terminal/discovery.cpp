/*
 * Looks for a mongosh that runs on this machine and remembers the one the user chose. find_mongosh
 * takes one of two paths: a path given by the user is validated, saved and returned, while without
 * one the candidates are gathered in search order and run one after another until one answers with
 * a version. The remembered choice comes back through load_shell_settings as the first candidate
 * of later searches. Validation starts the executable and blocks, so a search lasts as long as the
 * runs it needs.
 */
#include "terminal/discovery.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/json.hpp"

#include "core/atomic_file.hpp"
#include "core/cancel.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "ipc/record.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "terminal/handlers.hpp"
#include "terminal/prompt_detector.hpp"
#include "terminal/utf8_stream.hpp"

namespace mg::terminal {
namespace fs = std::filesystem;

namespace {

// The file holds one path; anything past 1 MiB is not ours.
constexpr std::size_t kMaxShellSettingsBytes = std::size_t{1} << 20;

const ipc::record::RecordSpec<ShellSettings>& shell_settings_spec() {
  static const ipc::record::RecordSpec<ShellSettings> spec{
      "ShellSettings", {ipc::record::optional("mongoshPath", &ShellSettings::mongosh_path, ipc::decode::text)}};
  return spec;
}

// The error_code form does not throw: a path that is missing or cannot be examined simply counts
// as no file.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A file name may hold any bytes, so the path is repaired to valid UTF-8 before it becomes a
// parameter.
AppError invalid_mongosh(const fs::path& path, std::string detail) {
  return AppError("shell.invalidMongosh")
      .with_param("path", repaired_utf8(path.string()))
      .with_detail(std::move(detail));
}

}  // namespace

namespace {

// By MongoshSource's value.
constexpr std::array<std::string_view, 4> kSourceNames{"custom", "bundled", "path", "system"};

}  // namespace

const ipc::ReplySpec<MongoshPath>& reply_spec(std::type_identity<MongoshPath>) {
  using namespace ipc::replies;
  // The source is written as the name at its enum value, so kSourceNames must keep the order of
  // MongoshSource: system is 3 and gives "system".
  static const ipc::ReplySpec<MongoshPath> spec{
      "MongoshPath",
      {field("path", &MongoshPath::path), field("version", &MongoshPath::version),
       enumerated("source", &MongoshPath::source, kSourceNames)}};
  return spec;
}

MongoshPath json_sample(std::type_identity<MongoshPath>) {
  return {"/usr/bin/mongosh", "2.3.8", MongoshSource::system};
}

SearchEnvironment process_search_environment() {
  SearchEnvironment env;
  // Unset and empty differ: an empty PATH still yields one entry, the relative "mongosh", which
  // the search drops later.
  if (const char* path = std::getenv("PATH")) env.path = path;
  // An empty HOME would turn the folder into the relative ".local/bin", so it is treated like an
  // unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    env.system_dirs.push_back(fs::path(home) / ".local" / "bin");
  }
  env.system_dirs.emplace_back("/usr/local/bin");
  env.system_dirs.emplace_back("/usr/bin");
  return env;
}

fs::path tools_dir_of(const fs::path& data_dir) { return data_dir / "tools"; }

fs::path downloaded_mongosh_path(const fs::path& tools_dir) { return tools_dir / "mongosh" / "bin" / kMongoshExe; }

Result<std::vector<MongoshCandidate>> find_mongosh_candidates(FileOps& files, const fs::path& data_dir,
                                                              const SearchEnvironment& env) {
  std::vector<MongoshCandidate> all;
  // Missing settings just add no candidate, but settings that cannot be read end the whole search
  // with their error.
  if (auto settings = TRY(load_shell_settings(data_dir, files));
      settings && settings->mongosh_path && !settings->mongosh_path->empty()) {
    all.push_back({fs::path(*settings->mongosh_path), MongoshSource::custom});
  }
  all.push_back({downloaded_mongosh_path(tools_dir_of(data_dir)), MongoshSource::bundled});
  if (env.path) {
    // PATH is split at ":"; an empty entry (the current folder) and other
    // relative ones are dropped below.
    std::string_view rest = *env.path;
    // "/a::/b" gives "/a", "" and "/b"; a trailing colon gives one last empty entry. The check for
    // a further colon comes after the push, so the last entry is not lost.
    while (true) {
      auto colon = rest.find(':');
      auto entry = rest.substr(0, colon);
      all.push_back({fs::path(entry) / kMongoshExe, MongoshSource::path});
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // A folder that is also in PATH appears twice, and its mongosh is run twice if the first run
  // fails.
  for (const auto& dir : env.system_dirs) all.push_back({dir / kMongoshExe, MongoshSource::system});

  // Only absolute paths: a relative one (an empty PATH entry, "bin", a
  // relative choice) names a different file in every folder the program or
  // the shell it starts happens to be in.
  std::vector<MongoshCandidate> found;
  for (auto& candidate : all) {
    if (candidate.path.is_absolute() && names_regular_file(candidate.path)) found.push_back(std::move(candidate));
  }
  return found;
}

std::optional<std::string> first_output_line(std::string_view text) {
  // Lines before the version are skipped: for "Warning: old\r\n 2.3.8\r\n" the first line starts
  // with a letter, and the second, trimmed, gives "2.3.8".
  while (!text.empty()) {
    auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') return std::string(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return std::nullopt;
}

Result<std::string> validate_mongosh(platform::ProcessRunner& runner, const fs::path& path,
                                     const ValidateOptions& options) {
  platform::ProcessSpec spec;
  spec.program = path;
  spec.args = {"--version"};
  platform::RunLimits limits;
  limits.time_limit = options.time_limit;
  limits.max_output = std::size_t{64} * 1024;
  // The token is a fresh one that nobody cancels, so a hanging program is ended by the time limit
  // alone.
  auto run = runner.run(spec, limits, CancelToken());
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::timeout) return fail(invalid_mongosh(path, "timeout"));
    return fail(invalid_mongosh(path, run.error().message));
  }
  auto version = first_output_line(repaired_utf8(run->out));
  // Both are required: a version line followed by a failing exit is refused, and so is a clean
  // exit that printed no such line.
  if (!version || run->status.code != 0) {
    return fail(invalid_mongosh(path, std::string(trim_unicode(repaired_utf8(run->err)))));
  }
  return *version;
}

Result<std::optional<ShellSettings>> load_shell_settings(const fs::path& data_dir, FileOps& files) {
  const fs::path path = data_dir / kShellSettingsFile;
  auto bytes = read_file_bytes(path, kMaxShellSettingsBytes, files);
  if (!bytes) {
    // Only a missing file means that nothing was chosen; other read failures are reported, so a
    // lost choice is not mistaken for none.
    if (bytes.error().err == ENOENT) return std::optional<ShellSettings>();
    return fail(bytes.error().io());
  }
  // Named like the io errors of stored files: "<what is wrong> (<path>)".
  auto invalid = [&path](const std::string& detail) { return json_error(detail + " (" + path.string() + ")"); };
  auto root = parse_json_unique_keys(*bytes);
  if (!root) return fail(invalid(root.error().detail().value_or("")));
  // The file is written as an object; the array form records accept is not
  // ours.
  if (auto object = ipc::decode::object(*root, shell_settings_spec().name); !object)
    return fail(invalid(object.error()));
  auto settings = ipc::record::decode_record(shell_settings_spec(), *root);
  if (!settings) return fail(invalid(settings.error()));
  return std::optional<ShellSettings>(std::move(*settings));
}

Status save_shell_settings(const fs::path& data_dir, const ShellSettings& settings, FileOps& files) {
  mg::Json doc = mg::Json::object();
  // The key is written even without a choice, as null.
  doc["mongoshPath"] = settings.mongosh_path ? mg::Json(*settings.mongosh_path) : nullptr;
  std::string text;
  // dump throws on text that is not valid UTF-8, which a path may contain. It runs before the
  // write, so a failure leaves the old file as it was.
  try {
    text = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError("json").with_detail(e.what()));
  }
  return atomic_write_file(data_dir / kShellSettingsFile, text, files);
}

Result<std::optional<MongoshPath>> find_mongosh(platform::ProcessRunner& runner, FileOps& files,
                                                const fs::path& data_dir, const SearchEnvironment& env,
                                                const std::optional<std::string>& custom_path,
                                                const ValidateOptions& options) {
  // A view into `custom_path`, copied into strings where it is kept. Blank text becomes empty and
  // leads to the search.
  std::string_view chosen = custom_path ? trim_unicode(*custom_path) : std::string_view();
  if (!chosen.empty()) {
    if (!fs::path(chosen).is_absolute()) return fail(invalid_mongosh(fs::path(chosen), "not an absolute path"));
    // Validated before anything is saved, so a choice that does not run leaves the remembered one
    // in place.
    std::string version = TRY(validate_mongosh(runner, fs::path(chosen), options));
    // The new choice replaces the file, also one that could not be read: the
    // user has just said what it is to hold.
    ShellSettings settings = load_shell_settings(data_dir, files).value_or(std::nullopt).value_or(ShellSettings{});
    settings.mongosh_path = std::string(chosen);
    // A failed save fails the call, although the chosen mongosh works: success means that it is
    // also remembered.
    TRY(save_shell_settings(data_dir, settings, files));
    return MongoshPath{std::string(chosen), std::move(version), MongoshSource::custom};
  }
  auto candidates = TRY(find_mongosh_candidates(files, data_dir, env));
  // Failures are passed over without a report. Each run has its own time limit, so with the
  // default of 60 seconds three hanging candidates take about three minutes.
  for (const auto& candidate : candidates) {
    auto version = validate_mongosh(runner, candidate.path, options);
    if (version) return MongoshPath{repaired_utf8(candidate.path.string()), std::move(*version), candidate.source};
  }
  // Finding nothing is a success without a value, unlike a user's choice that fails, which is an
  // error.
  return std::optional<MongoshPath>();
}

// Command handlers (rows in terminal/commands.cpp).

ipc::Answer<std::optional<MongoshPath>> shell_find_mongosh_command(ipc::Invocation& in, const ShellFindArgs& args) {
  const std::optional<std::string>& custom_path = args.custom_path;
  auto data_dir = TRY(data_dir_of(in));
  auto env = ARG(in.state<platform::Env>("env"));
  return find_mongosh(*env->processes, *env->files, data_dir, process_search_environment(), custom_path);
}

}  // namespace mg::terminal
