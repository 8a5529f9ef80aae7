#include "ipc/invocation.hpp"

#include <algorithm>
#include "core/echo_text.hpp"

#include <charconv>

namespace mg::ipc {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

Invocation::Invocation(std::string command, Payload payload, std::shared_ptr<Page> page, AppHandle app,
                       const std::vector<std::string>* declared)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      page_(std::move(page)),
      app_(std::move(app)),
      declared_(declared) {}

Rejection Invocation::invalid_args(std::string_view key, std::string_view reason) const {
  return Rejection::text("invalid args `" + std::string(key) + "` for command `" + command_ +
                         "`: " + std::string(reason));
}

Rejection Invocation::missing_state(std::string_view key) const {
  return Rejection::text("state not managed for field `" + std::string(key) + "` on command `" + command_ +
                         "`. You must call `.manage()` before using this command");
}

Extracted<const Json*> Invocation::lookup(std::string_view key, bool optional) const {
  if (declared_ != nullptr && std::find(declared_->begin(), declared_->end(), key) == declared_->end()) {
    // A handler out of step with its table row: the listing the interface is
    // checked against would be wrong, so the call fails loudly.
    return std::unexpected(
        Rejection(other_error("argument `" + std::string(key) + "` is not declared for command `" + command_ + "`")));
  }
  if (payload_.bytes) {
    return std::unexpected(invalid_args(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                                 " but the IPC call used a bytes payload"));
  }
  if (const auto& repeated = payload_.duplicate;
      repeated && (repeated->argument.empty() || repeated->argument == key)) {
    return std::unexpected(invalid_args(key, "duplicate field `" + plain_echo(repeated->field) + "`"));
  }
  if (payload_.too_deep && *payload_.too_deep == key) {
    return std::unexpected(
        invalid_args(key, "value nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels"));
  }
  const Json& object = payload_.value;
  const Json* found = nullptr;
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) found = &*it;
  }
  if (found == nullptr) {
    if (optional) return nullptr;
    return std::unexpected(invalid_args(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  if (optional && found->is_null()) return nullptr;
  return found;
}

bool Invocation::has_key(std::string_view key) const {
  return payload_.value.is_object() && payload_.value.contains(key);
}

Extracted<std::string> Invocation::text(std::string_view key) const { return required<std::string>(key, decode::text); }
Extracted<std::string> Invocation::take_text(std::string_view key) {
  auto value = lookup(key, /*optional=*/false);
  if (!value) return std::unexpected(std::move(value).error());
  if (!(*value)->is_string()) return std::unexpected(invalid_args(key, decode::invalid_type(**value, "a string")));
  // lookup found it in the payload's object, which is this invocation's own.
  return std::move(payload_.value.find(key)->get_ref<std::string&>());
}
Extracted<std::optional<std::string>> Invocation::optional_text(std::string_view key) const {
  return optional<std::string>(key, decode::text);
}
Extracted<bool> Invocation::boolean(std::string_view key) const { return required<bool>(key, decode::boolean); }
Extracted<std::optional<bool>> Invocation::optional_boolean(std::string_view key) const {
  return optional<bool>(key, decode::boolean);
}
Extracted<std::uint32_t> Invocation::u32(std::string_view key) const {
  return required<std::uint32_t>(key, decode::u32);
}
Extracted<std::uint64_t> Invocation::u64(std::string_view key) const {
  return required<std::uint64_t>(key, decode::u64);
}
Extracted<std::int64_t> Invocation::i64(std::string_view key) const { return required<std::int64_t>(key, decode::i64); }
Extracted<std::optional<std::uint64_t>> Invocation::optional_u64(std::string_view key) const {
  return optional<std::uint64_t>(key, decode::u64);
}
Extracted<std::optional<std::int64_t>> Invocation::optional_i64(std::string_view key) const {
  return optional<std::int64_t>(key, decode::i64);
}
Extracted<double> Invocation::number(std::string_view key) const { return required<double>(key, decode::number); }
Extracted<std::string> Invocation::uuid(std::string_view key) const { return required<std::string>(key, decode::uuid); }
Extracted<std::optional<std::string>> Invocation::optional_uuid(std::string_view key) const {
  return optional<std::string>(key, decode::uuid);
}

Extracted<Json> Invocation::json(std::string_view key) const {
  auto value = lookup(key, /*optional=*/false);
  if (!value) return std::unexpected(std::move(value).error());
  return **value;
}

Extracted<std::size_t> Invocation::enumeration(std::string_view key,
                                               std::initializer_list<std::string_view> variants) const {
  std::span<const std::string_view> list(variants.begin(), variants.size());
  return required<std::size_t>(key, [list](const Json& v) { return decode::enumeration(v, list); });
}

Extracted<Channel> Invocation::channel(std::string_view key) const {
  auto given = text(key);
  if (!given) return std::unexpected(std::move(given).error());
  std::string_view value = *given;
  std::uint64_t id = 0;
  bool ok = value.starts_with(kChannelPrefix) && value.size() > kChannelPrefix.size();
  if (ok) {
    const char* first = value.data() + kChannelPrefix.size();
    const char* last = value.data() + value.size();
    auto [end, ec] = std::from_chars(first, last, id);
    ok = ec == std::errc() && end == last;
  }
  if (!ok) {
    return std::unexpected(Rejection::text("invalid channel value `" + *given + "`, expected a string in the `" +
                                           std::string(kChannelPrefix) + "ID` format"));
  }
  return Channel(page_, id);
}

}  // namespace mg::ipc
