/*
 * Converts the copilot settings between their typed form, the JSON text of the settings file and
 * the message of the settings form, and describes the arguments of the copilot commands. Reading
 * is driven by static record specs: parse_settings decodes the file over a set of defaults, while
 * decode_settings_input takes the form's values with nothing to fall back on. Writing is done by
 * hand in format_settings, so a key added to settings_spec must be added there too. The specs for
 * the form and for the commands share the same value decoders, so a provider or a port is checked
 * alike in each.
 */
#include "ai/settings.hpp"

#include <array>

#include "ai/handlers.hpp"
#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/uuid.hpp"
#include "ipc/record.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;
namespace decode = ipc::decode;
namespace record = ipc::record;

// The order is that of ProviderKind: provider_text indexes with the enum's value and
// provider_from_text casts the index back, so "openai" stands for value 1. Reordering one side
// alone would swap providers in files already saved.
constexpr std::array<std::string_view, 3> kProviders{"anthropic", "openai", "ollama"};
// Bound to the order of ApprovalMode in the same way: "dangerous" is value 1, "auto" value 2.
constexpr std::array<std::string_view, 3> kApprovals{"ask", "dangerous", "auto"};

decode::Composite<ProviderKind> provider_value() { return decode::one_of<ProviderKind>(kProviders); }
decode::Composite<ApprovalMode> approval_value() { return decode::one_of<ApprovalMode>(kApprovals); }

// Reads a wider u32 first and narrows it after the range check, so a number too large is reported
// with its value. Errors of the u32 reader pass through unchanged, and 0 is accepted.
decode::Decoded<std::uint16_t> read_port(const Json& v) {
  auto port = decode::u32(v);
  if (!port) return std::unexpected(std::move(port).error());
  // Without this check the cast below would wrap: 65536 would become port 0 and 65537 port 1.
  if (*port > 65535) return std::unexpected("invalid value: integer `" + std::to_string(*port) + "`, expected u16");
  return static_cast<std::uint16_t>(*port);
}
decode::Composite<std::uint16_t> port_value() { return {ipc::shape::number(), read_port}; }

// The three model ids; an object in the file and in the form alike.
const record::RecordSpec<Models>& models_spec() {
  // Each id is required here although settings_spec lets "models" as a whole be left out: a file
  // without "models" keeps the default ids, but {"models": {"openai": "x"}} is refused.
  static const record::RecordSpec<Models> spec{.name = "Models",
                                               .fields =
                                                   {
                                                       record::required("anthropic", &Models::anthropic, decode::text),
                                                       record::required("openai", &Models::openai, decode::text),
                                                       record::required("ollama", &Models::ollama, decode::text),
                                                   },
                                               .objects_only = true};
  return spec;
}

// The file: every key may be left out (it keeps its default) but none may be
// null. The array form holds the values in key order, of which any number
// may be left off the end.
const record::RecordSpec<Settings>& settings_spec() {
  // The order of the rows is part of the format, because of the array form: an array of three
  // values gives provider, models and anthropicBaseUrl. A new key belongs at the end, or older
  // arrays would be read into the wrong fields.
  static const record::RecordSpec<Settings> spec{
      "Settings",
      {
          record::defaulted("provider", &Settings::provider, provider_value()),
          record::defaulted("models", &Settings::models, record::decoder(models_spec())),
          record::defaulted("anthropicBaseUrl", &Settings::anthropic_base_url, decode::text),
          record::defaulted("openaiBaseUrl", &Settings::openai_base_url, decode::text),
          record::defaulted("ollamaBaseUrl", &Settings::ollama_base_url, decode::text),
          record::defaulted("approval", &Settings::approval, approval_value()),
          record::defaulted("mcpEnabled", &Settings::mcp_enabled, decode::boolean),
          record::defaulted("mcpPort", &Settings::mcp_port, port_value()),
          record::defaulted("mcpToken", &Settings::mcp_token, decode::text),
      }};
  return spec;
}

// The settings form: all seven values, by key or by position.
const record::RecordSpec<SettingsInput>& settings_input_spec() {
  // Has no rows for anthropicBaseUrl and mcpToken, so whoever turns the form into Settings must
  // take those two from elsewhere.
  static const record::RecordSpec<SettingsInput> spec{
      "SettingsInput",
      {
          record::required("provider", &SettingsInput::provider, provider_value()),
          record::required("models", &SettingsInput::models, record::decoder(models_spec())),
          record::required("openaiBaseUrl", &SettingsInput::openai_base_url, decode::text),
          record::required("ollamaBaseUrl", &SettingsInput::ollama_base_url, decode::text),
          record::required("approval", &SettingsInput::approval, approval_value()),
          record::required("mcpEnabled", &SettingsInput::mcp_enabled, decode::boolean),
          record::required("mcpPort", &SettingsInput::mcp_port, port_value()),
      }};
  return spec;
}

}  // namespace

// `kind` must be one of the three enumerators, as the index is not checked. The view points at a
// string literal and stays valid.
std::string_view provider_text(ProviderKind kind) { return kProviders[static_cast<std::size_t>(kind)]; }
std::string_view provider_display_name(ProviderKind kind) {
  static constexpr std::array<std::string_view, 3> kNames{"Anthropic", "OpenAI", "Ollama"};
  return kNames[static_cast<std::size_t>(kind)];
}
// The match is exact, case included: "openai" is found, the display name "OpenAI" gives nullopt.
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

// Two version 4 UUIDs of 16 bytes each give 64 hex digits. The format fixes 6 bits in each UUID,
// which leaves 2 x 122 = 244 random ones.
std::string generate_mcp_token() { return codec::hex_text(uuid_v4_bytes()) + codec::hex_text(uuid_v4_bytes()); }

// Makes a new token on each call, so a caller that needs the token to last must store the result.
Settings default_settings() {
  Settings s;
  s.mcp_token = generate_mcp_token();
  return s;
}

Result<Settings> parse_settings(std::string_view text) {
  // Text that is not JSON, or that repeats a key, ends here before a field is decoded.
  Json root = TRY(parse_json_unique_keys(text));
  // Keys left out take their values from one set of defaults (a missing
  // token is a fresh one).
  auto settings = record::decode_record(settings_spec(), root, default_settings());
  // One bad value refuses the whole text; no half-read settings are returned.
  if (!settings) return fail(json_error(std::move(settings).error()));
  return std::move(*settings);
}

std::string format_settings(const Settings& s) {
  Json out = Json::object();
  out["provider"] = provider_text(s.provider);
  // A braced list of pairs that each start with a string becomes a JSON object, which is the form
  // models_spec asks for.
  out["models"] = Json{{"anthropic", s.models.anthropic}, {"openai", s.models.openai}, {"ollama", s.models.ollama}};
  out["anthropicBaseUrl"] = s.anthropic_base_url;
  out["openaiBaseUrl"] = s.openai_base_url;
  out["ollamaBaseUrl"] = s.ollama_base_url;
  out["approval"] = approval_text(s.approval);
  out["mcpEnabled"] = s.mcp_enabled;
  out["mcpPort"] = s.mcp_port;
  out["mcpToken"] = s.mcp_token;
  // With `replace`, ill-formed UTF-8 in a field is written as U+FFFD; the default handler would
  // throw and the settings could not be written.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

decode::Decoded<SettingsInput> decode_settings_input(const Json& value) {
  return record::decode_record(settings_input_spec(), value);
}

ipc::shape::Type models_type() { return record::type_of(models_spec()); }

decode::Composite<SecretString> secret_text() {
  return decode::Composite<SecretString>(ipc::shape::string(), [](const Json& v) -> decode::Decoded<SecretString> {
    auto text = decode::text(v);
    if (!text) return std::unexpected(std::move(text).error());
    SecretString out(*text);
    // Wipes the temporary string, and must come after `out` is built from it, or the secret would
    // be read as zeros.
    secure_zero(text->data(), text->capacity());
    return out;
  });
}

// The argument records of the copilot commands (ai/handlers.hpp).

const record::RecordSpec<SaveSettingsArgs>& record_spec(std::type_identity<SaveSettingsArgs>) {
  // The std::type_identity parameter is a tag without data: it lets generic code pick the overload
  // by the record's type.
  static const record::RecordSpec<SaveSettingsArgs> spec{
      "SaveSettingsArgs",
      {record::required("settings", &SaveSettingsArgs::settings, record::decoder(settings_input_spec()))}};
  return spec;
}

// A missing key decodes as no key, not as an error, so the handler must deal with both.
const record::RecordSpec<SetKeyArgs>& record_spec(std::type_identity<SetKeyArgs>) {
  static const record::RecordSpec<SetKeyArgs> spec{
      "SetKeyArgs",
      {record::required("provider", &SetKeyArgs::provider, provider_value()),
       record::optional("key", &SetKeyArgs::key, secret_text())}};
  return spec;
}

const record::RecordSpec<ChatIdArgs>& record_spec(std::type_identity<ChatIdArgs>) {
  static const record::RecordSpec<ChatIdArgs> spec{"ChatIdArgs",
                                                   {record::required("id", &ChatIdArgs::id, decode::uuid)}};
  return spec;
}

const record::RecordSpec<SendArgs>& record_spec(std::type_identity<SendArgs>) {
  static const record::RecordSpec<SendArgs> spec{
      "SendArgs",
      {record::optional("chatId", &SendArgs::chat_id, decode::uuid),
       record::required("text", &SendArgs::text, decode::text), record::optional("lang", &SendArgs::lang, decode::text),
       record::channel("onEvent", &SendArgs::on_event)}};
  return spec;
}

// ai_approve looks requestId up among the pending approvals; an id that is no longer there changes
// nothing.
const record::RecordSpec<ApproveArgs>& record_spec(std::type_identity<ApproveArgs>) {
  static const record::RecordSpec<ApproveArgs> spec{
      "ApproveArgs",
      {record::required("requestId", &ApproveArgs::request_id, decode::uuid),
       record::required("approved", &ApproveArgs::approved, decode::boolean)}};
  return spec;
}

// Required here though optional in SendArgs, since ai_stop finds the turn and its approvals by the
// chat's id.
const record::RecordSpec<StopArgs>& record_spec(std::type_identity<StopArgs>) {
  static const record::RecordSpec<StopArgs> spec{"StopArgs",
                                                 {record::required("chatId", &StopArgs::chat_id, decode::uuid)}};
  return spec;
}

// decode::any sets no shape for the view, so its readers must check each key themselves.
const record::RecordSpec<SetViewArgs>& record_spec(std::type_identity<SetViewArgs>) {
  static const record::RecordSpec<SetViewArgs> spec{"SetViewArgs",
                                                    {record::required("view", &SetViewArgs::view, decode::any),
                                                     record::optional("used", &SetViewArgs::used, decode::boolean)}};
  return spec;
}

// Takes the settings in the form SaveSettingsArgs does, so the page can send the same object to
// either command.
const record::RecordSpec<TestArgs>& record_spec(std::type_identity<TestArgs>) {
  static const record::RecordSpec<TestArgs> spec{
      "TestArgs",
      {record::required("settings", &TestArgs::settings, record::decoder(settings_input_spec())),
       record::optional("apiKey", &TestArgs::api_key, secret_text())}};
  return spec;
}

}  // namespace mg::ai
