#include "ai/settings.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "ai/handlers.hpp"
#include "core/codec.hpp"
#include "core/json_read.hpp"
#include "core/uuid.hpp"

namespace mg::ai {
namespace {

using Json = nlohmann::ordered_json;
namespace decode = ipc::decode;

constexpr std::array<std::string_view, 3> kProviders{"anthropic", "openai", "ollama"};
constexpr std::array<std::string_view, 3> kApprovals{"ask", "dangerous", "auto"};
constexpr std::array<std::string_view, 9> kKeys{"provider",      "models",        "anthropicBaseUrl",
                                                "openaiBaseUrl", "ollamaBaseUrl", "approval",
                                                "mcpEnabled",    "mcpPort",       "mcpToken"};

Result<Models> read_models(const Json& v) {
  if (!v.is_object()) return fail(json_error("`models` must be an object"));
  Models m;
  for (auto [name, slot] : {std::pair{"anthropic", &m.anthropic}, {"openai", &m.openai}, {"ollama", &m.ollama}}) {
    auto it = v.find(name);
    if (it == v.end() || !it->is_string()) return fail(json_error(std::string("`models` lacks `") + name + "`"));
    *slot = it->get<std::string>();
  }
  return m;
}

Result<std::string> read_text(const Json& v, std::string_view key) {
  if (!v.is_string()) return fail(json_error("`" + std::string(key) + "` must be text"));
  return v.get<std::string>();
}

// Applies the value of the known key at position `index` of the file's order.
Status apply(Settings& s, std::size_t index, const Json& v) {
  std::string_view key = kKeys[index];
  switch (index) {
    case 0: {
      auto p = v.is_string() ? provider_from_text(v.get_ref<const std::string&>()) : std::nullopt;
      if (!p) return fail(json_error("invalid `provider`"));
      s.provider = *p;
      return {};
    }
    case 1:
      s.models = TRY(read_models(v));
      return {};
    case 2:
      s.anthropic_base_url = TRY(read_text(v, key));
      return {};
    case 3:
      s.openai_base_url = TRY(read_text(v, key));
      return {};
    case 4:
      s.ollama_base_url = TRY(read_text(v, key));
      return {};
    case 5: {
      auto a = v.is_string() ? approval_from_text(v.get_ref<const std::string&>()) : std::nullopt;
      if (!a) return fail(json_error("invalid `approval`"));
      s.approval = *a;
      return {};
    }
    case 6:
      if (!v.is_boolean()) return fail(json_error("`mcpEnabled` must be a boolean"));
      s.mcp_enabled = v.get<bool>();
      return {};
    case 7:
      if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) ||
          v.get<std::uint64_t>() > 65535) {
        return fail(json_error("`mcpPort` must be an integer from 0 to 65535"));
      }
      s.mcp_port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
      return {};
    default:
      s.mcp_token = TRY(read_text(v, key));
      return {};
  }
}

}  // namespace

std::string_view provider_text(ProviderKind kind) { return kProviders[static_cast<std::size_t>(kind)]; }
std::string_view provider_display_name(ProviderKind kind) {
  static constexpr std::array<std::string_view, 3> kNames{"Anthropic", "OpenAI", "Ollama"};
  return kNames[static_cast<std::size_t>(kind)];
}
std::optional<ProviderKind> provider_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    if (kProviders[i] == text) return static_cast<ProviderKind>(i);
  }
  return std::nullopt;
}
std::string_view approval_text(ApprovalMode mode) { return kApprovals[static_cast<std::size_t>(mode)]; }
std::optional<ApprovalMode> approval_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kApprovals.size(); ++i) {
    if (kApprovals[i] == text) return static_cast<ApprovalMode>(i);
  }
  return std::nullopt;
}

std::string generate_mcp_token() { return codec::hex_text(uuid_v4_bytes()) + codec::hex_text(uuid_v4_bytes()); }

Settings default_settings() {
  Settings s;
  s.mcp_token = generate_mcp_token();
  return s;
}

Result<Settings> parse_settings(std::string_view text) {
  Json root = TRY(parse_json_unique_keys(text));
  Settings s;
  if (root.is_object()) {
    std::array<bool, kKeys.size()> present{};
    for (auto it = root.begin(); it != root.end(); ++it) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (it.key() == kKeys[i]) {
          if (it->is_null()) return fail(json_error("`" + it.key() + "` is null"));
          TRY(apply(s, i, *it));
          present[i] = true;
        }
      }
    }
    // Missing keys take their values from one set of defaults, made after
    // the object was read (a missing token is a fresh one).
    Settings defaults = default_settings();
    if (!present[0]) s.provider = defaults.provider;
    if (!present[1]) s.models = defaults.models;
    if (!present[2]) s.anthropic_base_url = defaults.anthropic_base_url;
    if (!present[3]) s.openai_base_url = defaults.openai_base_url;
    if (!present[4]) s.ollama_base_url = defaults.ollama_base_url;
    if (!present[5]) s.approval = defaults.approval;
    if (!present[6]) s.mcp_enabled = defaults.mcp_enabled;
    if (!present[7]) s.mcp_port = defaults.mcp_port;
    if (!present[8]) s.mcp_token = defaults.mcp_token;
    return s;
  }
  if (root.is_array()) {
    if (root.size() > kKeys.size()) return fail(json_error("too many values"));
    s = default_settings();
    for (std::size_t i = 0; i < root.size(); ++i) {
      if (root[i].is_null()) return fail(json_error("null value"));
      TRY(apply(s, i, root[i]));
    }
    return s;
  }
  return fail(json_error("expected an object"));
}

std::string format_settings(const Settings& s) {
  Json out = Json::object();
  out["provider"] = provider_text(s.provider);
  out["models"] = Json{{"anthropic", s.models.anthropic}, {"openai", s.models.openai}, {"ollama", s.models.ollama}};
  out["anthropicBaseUrl"] = s.anthropic_base_url;
  out["openaiBaseUrl"] = s.openai_base_url;
  out["ollamaBaseUrl"] = s.ollama_base_url;
  out["approval"] = approval_text(s.approval);
  out["mcpEnabled"] = s.mcp_enabled;
  out["mcpPort"] = s.mcp_port;
  out["mcpToken"] = s.mcp_token;
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

decode::Decoded<SettingsInput> decode_settings_input(const Json& value) {
  static constexpr std::array<std::string_view, 7> kInputKeys{
      "provider", "models", "openaiBaseUrl", "ollamaBaseUrl", "approval", "mcpEnabled", "mcpPort"};
  std::array<const Json*, 7> values{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kInputKeys.size(); ++i) {
      auto it = value.find(kInputKeys[i]);
      if (it == value.end()) return std::unexpected("missing field `" + std::string(kInputKeys[i]) + "`");
      values[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 7) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct SettingsInput with 7 elements");
    }
    for (std::size_t i = 0; i < 7; ++i) values[i] = &value[i];
  } else {
    return std::unexpected(decode::invalid_type(value, "struct SettingsInput"));
  }
  SettingsInput in;
  auto provider = decode::enumeration(*values[0], kProviders);
  if (!provider) return std::unexpected(provider.error());
  in.provider = static_cast<ProviderKind>(*provider);
  const Json& models = *values[1];
  if (!models.is_object()) return std::unexpected(decode::invalid_type(models, "struct Models"));
  for (auto [name, slot] :
       {std::pair{"anthropic", &in.models.anthropic}, {"openai", &in.models.openai}, {"ollama", &in.models.ollama}}) {
    auto text = decode::field<std::string>(models, name, decode::text);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  auto openai = decode::text(*values[2]);
  if (!openai) return std::unexpected(openai.error());
  in.openai_base_url = std::move(*openai);
  auto ollama = decode::text(*values[3]);
  if (!ollama) return std::unexpected(ollama.error());
  in.ollama_base_url = std::move(*ollama);
  auto approval = decode::enumeration(*values[4], kApprovals);
  if (!approval) return std::unexpected(approval.error());
  in.approval = static_cast<ApprovalMode>(*approval);
  auto enabled = decode::boolean(*values[5]);
  if (!enabled) return std::unexpected(enabled.error());
  in.mcp_enabled = *enabled;
  auto port = decode::u32(*values[6]);
  if (!port) return std::unexpected(port.error());
  if (*port > 65535) return std::unexpected("invalid value: integer `" + std::to_string(*port) + "`, expected u16");
  in.mcp_port = static_cast<std::uint16_t>(*port);
  return in;
}

ipc::Extracted<SettingsInput> settings_arg(ipc::Invocation& in) {
  return in.record<SettingsInput>("settings", [](const Json& v) { return decode_settings_input(v); });
}

ipc::Extracted<std::optional<SecretString>> secret_arg(ipc::Invocation& in, std::string_view key) {
  auto text = in.optional_text(key);
  if (!text) return std::unexpected(std::move(text).error());
  std::optional<SecretString> out;
  if (*text) {
    out.emplace(**text);
    secure_zero((*text)->data(), (*text)->capacity());
  }
  return out;
}

}  // namespace mg::ai
