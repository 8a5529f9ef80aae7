/*
 * Keeps the copilot's settings in memory and on disk and answers the interface's commands about
 * them. load_ai_state fills the state; later a change goes into the guarded settings first,
 * save_settings then writes a fresh copy of them, and the reply is a view built from a new
 * snapshot. Provider keys take another road: they go to the vault, and the view tells only whether
 * one is there. The specs and samples give the ipc layer the JSON form of the two views.
 */
#include "ai/ai_state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ai/handlers.hpp"
#include "ai/text.hpp"
#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "vault/vault_state.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;

std::optional<std::string> read_whole(const std::filesystem::path& path, FileOps& files) {
  auto bytes = read_file_bytes(path, kMaxSettingsFileBytes, files);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Anything but anthropic gets the openai name, ollama too, so callers must turn ollama away first.
std::string_view secret_name(ProviderKind provider) {
  return provider == ProviderKind::anthropic ? "ai:anthropic" : "ai:openai";
}

// Removes the temporary files that writes cut short by a crash left in
// `dir` whose names begin with `prefix`. Only old ones: a file of a write in
// progress is never touched.
void remove_stale_temporaries(const std::filesystem::path& dir, FileOps& files, std::string_view prefix = {}) {
  const auto limit = std::chrono::system_clock::now() - std::chrono::hours(1);
  std::vector<std::string> names;
  (void)files.list_directory(dir.c_str(), names);
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    struct stat st {};
    if (path.extension() != ".tmp" || !name.starts_with(prefix) || files.stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file last written 59 minutes ago stays, one of 61 minutes ago goes.
    if (written < limit) (void)files.unlink(path.c_str());
  }
}

}  // namespace

std::shared_ptr<AiState> load_ai_state(const std::filesystem::path& data_dir, FileOps& files) {
  auto ai = std::make_shared<AiState>(files);
  ai->settings_path = data_dir / "ai-settings.json";
  ai->chats_dir = data_dir / "copilot-chats";
  Settings settings;
  if (auto text = read_whole(ai->settings_path, files)) {
    auto parsed = parse_settings(*text);
    settings = parsed ? std::move(*parsed) : default_settings();
  } else {
    settings = default_settings();
  }
  *ai->settings.lock() = std::move(settings);
  remove_stale_temporaries(ai->chats_dir, files);
  remove_stale_temporaries(data_dir, files, "ai-settings.");
  (void)save_settings(*ai);
  return ai;
}

Status save_settings(AiState& ai) {
  std::lock_guard writer(ai.settings_file);
  // The copy is taken with the writer's lock already held. Taken before it, writer A could copy, B
  // copy a newer state and write it, and A then put the older one back.
  std::string bytes = ai.settings.with([](const Settings& s) { return format_settings(s); });
  auto temp = ai.settings_path;
  // The name becomes "ai-settings.", a fresh uuid and ".tmp", in the same directory: the prefix
  // and extension by which load_ai_state finds what a crash left behind.
  temp.replace_extension(uuid_v4() + ".tmp");
  auto written = write_file_atomically(ai.settings_path, bytes, temp, ai.files);
  // The temporary may never have been made, so the result of its removal is ignored and the
  // write's error is the one returned.
  if (!written) {
    (void)ai.files.unlink(temp.c_str());
    return fail(written.error().other());
  }
  return {};
}

Settings settings_snapshot(const AiState& ai) {
  return ai.settings.with([](const Settings& s) { return s; });
}

std::optional<SecretString> read_ai_key(const ipc::AppHandle& app, ProviderKind provider) {
  if (provider == ProviderKind::ollama) return std::nullopt;
  auto vault = app.state<vault::VaultState>();
  if (!vault) return std::nullopt;
  // The guard is a temporary that lives to the end of this statement, so the lock is held for this
  // one lookup only.
  return vault->lock()->secret_if_unlocked(secret_name(provider));
}

const ipc::ReplySpec<McpStatus>& reply_spec(std::type_identity<McpStatus>) {
  using namespace ipc::replies;
  using M = McpStatus;
  static const ipc::ReplySpec<M> spec{
      "McpStatus",
      {field("enabled", &M::enabled), field("port", &M::port), field("token", &M::token), field("running", &M::running),
       field("error", &M::error)}};
  return spec;
}

}  // namespace mg::ai

namespace mg::ai {

McpStatus json_sample(std::type_identity<McpStatus>) {
  return {true, 8765, std::string(64, 'a'), false,
          AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed")};
}

// {anthropic, openai}: whether a key is stored for each.
ipc::shape::Type keys_saved_type() {
  using namespace ipc::shape;
  // These members must match the object that the keysSaved lambda of the SettingsView spec writes:
  // this is the declared type, that the value.
  static const auto info = std::make_shared<const RecordInfo>(
      RecordInfo{"KeysSaved",
                 [] {
                   return RecordShape{"KeysSaved", {member("anthropic", boolean()), member("openai", boolean())}};
                 },
                 nullptr});
  return record(info);
}

const ipc::ReplySpec<SettingsView>& reply_spec(std::type_identity<SettingsView>) {
  using namespace ipc::replies;
  using ipc::shape::texts;
  using V = SettingsView;
  // field passes a member on as it is; computed serves those whose JSON differs from the struct,
  // such as enums sent as words. A new provider or approval mode needs its word in these lists
  // too.
  static const ipc::ReplySpec<V> spec{
      "SettingsView",
      {computed("provider", texts({"anthropic", "openai", "ollama"}),
                [](const V& v) { return Json(provider_text(v.provider)); }),
       computed(
           "models", models_type(),
           [](const V& v) {
             return Json{{"anthropic", v.models.anthropic}, {"openai", v.models.openai}, {"ollama", v.models.ollama}};
           }),
       field("openaiBaseUrl", &V::openai_base_url), field("ollamaBaseUrl", &V::ollama_base_url),
       computed("approval", texts({"ask", "dangerous", "auto"}),
                [](const V& v) { return Json(approval_text(v.approval)); }),
       computed("keysSaved", keys_saved_type(),
                [](const V& v) {
                  return Json{{"anthropic", v.anthropic_key_saved}, {"openai", v.openai_key_saved}};
                }),
       field("mcp", &V::mcp)}};
  return spec;
}

SettingsView json_sample(std::type_identity<SettingsView>) {
  SettingsView settings;
  settings.provider = ProviderKind::ollama;
  settings.openai_base_url = "https://api.example.test/v1";
  settings.ollama_base_url = "http://127.0.0.1:11434";
  settings.approval = ApprovalMode::dangerous;
  settings.anthropic_key_saved = true;
  settings.mcp = json_sample(std::type_identity<McpStatus>{});
  return settings;
}

McpStatus mcp_status_view(const AiState& ai) {
  // The two guards are taken one after the other, never together. running and error are read under
  // the same one, so they agree with each other.
  Settings s = settings_snapshot(ai);
  auto [running, error] = ai.mcp.with([](const McpState& m) { return std::pair{m.server != nullptr, m.error}; });
  return McpStatus{s.mcp_enabled, s.mcp_port, std::move(s.mcp_token), running, std::move(error)};
}

Json mcp_status(const AiState& ai) { return mcp_status_view(ai); }

// Takes the settings guard, the vault's lock and the MCP guard in turn, so the caller must hold
// none of them.
SettingsView settings_view(const ipc::AppHandle& app, const AiState& ai) {
  Settings s = settings_snapshot(ai);
  SettingsView view;
  view.provider = s.provider;
  view.models = s.models;
  view.openai_base_url = s.openai_base_url;
  view.ollama_base_url = s.ollama_base_url;
  view.approval = s.approval;
  // Only presence is reported; the key texts are zeroed when they go.
  view.anthropic_key_saved = read_ai_key(app, ProviderKind::anthropic).has_value();
  view.openai_key_saved = read_ai_key(app, ProviderKind::openai).has_value();
  view.mcp = mcp_status_view(ai);
  return view;
}

Result<SettingsView> ai_save_settings(const ipc::AppHandle& app, AiState& ai, const SettingsInput& input) {
  bool mcp_changed = ai.settings.with([&](Settings& s) {
    // Compared before the assignments below overwrite the old values. A port going from 8765 to
    // 8766 counts as a change, a new model does not.
    bool changed = s.mcp_enabled != input.mcp_enabled || s.mcp_port != input.mcp_port;
    s.provider = input.provider;
    s.models = input.models;
    s.approval = input.approval;
    s.mcp_enabled = input.mcp_enabled;
    s.mcp_port = input.mcp_port;
    s.openai_base_url = std::string(trim_unicode(input.openai_base_url));
    s.ollama_base_url = std::string(trim_unicode(input.ollama_base_url));
    return changed;
  });
  TRY(save_settings(ai));
  // The callback gets only the app, so the new values must be in the state before it runs; the
  // settings guard is free again by then.
  if (mcp_changed && ai.start_mcp_server) ai.start_mcp_server(app);
  return settings_view(app, ai);
}

Result<SettingsView> ai_regenerate_mcp_token(const ipc::AppHandle& app, AiState& ai) {
  std::string token = generate_mcp_token();
  ai.settings.with([&](Settings& s) { s.mcp_token = std::move(token); });
  TRY(save_settings(ai));
  return settings_view(app, ai);
}

Result<SettingsView> ai_set_key(const ipc::AppHandle& app, AiState& ai, ProviderKind provider,
                                std::optional<SecretString> key) {
  // Without this return secret_name would give the openai entry, and a key set for ollama would
  // replace that one.
  if (provider == ProviderKind::ollama) return settings_view(app, ai);
  auto vault = app.state<vault::VaultState>();
  if (!vault) return fail("vault.missing");
  {
    // The block ends the guard before settings_view, which takes the vault's lock again through
    // read_ai_key.
    auto guard = vault->lock();
    // No key, an empty one and one of spaces only all end as an empty view, which removes the
    // stored key; " abc " is stored as "abc". The view points into key, which must outlive it.
    std::string_view trimmed = key ? trim_unicode(key->view()) : std::string_view();
    if (!trimmed.empty()) {
      TRY(guard->put_secret(std::string(secret_name(provider)), SecretString(trimmed)));
    } else {
      TRY(guard->remove_secret(secret_name(provider)));
    }
  }
  return settings_view(app, ai);
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<SettingsView> settings_command(ipc::Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  return settings_view(in.app(), *ai);
}

ipc::Answer<SettingsView> save_settings_command(ipc::Invocation& in, const SaveSettingsArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  return ai_save_settings(in.app(), *ai, args.settings);
}

ipc::Answer<SettingsView> regenerate_token_command(ipc::Invocation& in) {
  auto ai = ARG(in.state<AiState>("ai"));
  return ai_regenerate_mcp_token(in.app(), *ai);
}

// args comes by value so that the key can be moved on instead of copied.
ipc::Answer<SettingsView> set_key_command(ipc::Invocation& in, SetKeyArgs args) {
  auto ai = ARG(in.state<AiState>("ai"));
  return ai_set_key(in.app(), *ai, args.provider, std::move(args.key));
}

}  // namespace mg::ai
