/*
 * Answers a handler's requests for the parts of one call: argument values, channels, the reply
 * handle. Argument reads, channels included, pass through one gate, which tests the notes the
 * parser left on the payload before it looks at the tree, and turns each refusal into a rejection
 * naming key and command. Presence tests and moves out of the payload go to the tree directly, so
 * they see none of those refusals.
 */
#include "ipc/invocation.hpp"

#include <algorithm>
#include "core/echo_text.hpp"

#include <charconv>
#include <utility>

namespace mg::ipc {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

Invocation::Invocation(std::string command, Payload payload, std::shared_ptr<Page> page, AppHandle app,
                       const std::vector<std::string>* declared, CancelToken cancel)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      page_(std::move(page)),
      app_(std::move(app)),
      declared_(declared),
      cancel_(std::move(cancel)) {}

Rejection Invocation::invalid_args(std::string_view key, std::string_view reason) const {
  return Rejection::text("invalid args `" + std::string(key) + "` for command `" + command_ +
                         "`: " + std::string(reason));
}

Rejection Invocation::missing_state(std::string_view key) const {
  return Rejection::text("state not managed for field `" + std::string(key) + "` on command `" + command_ +
                         "`. You must call `.manage()` before using this command");
}

Extracted<const Json*> Invocation::lookup(std::string_view key, bool optional) const {
  // A null list switches this check off. An omissible field that is absent never gets here, since
  // arguments() skips it after has_key().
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
  // An empty `argument` means the repeat lies outside every argument, so no key can be relied on
  // and each read is refused. With {"a":1,"a":2,"b":3} only reading `a` fails; `b` is still
  // served.
  if (const auto& repeated = payload_.duplicate;
      repeated && (repeated->argument.empty() || repeated->argument == key)) {
    return std::unexpected(invalid_args(key, "duplicate field `" + plain_echo(repeated->field) + "`"));
  }
  // Has to come before the search: the tree holds null where the deep part was, which an optional
  // field would take for an absent value.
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
  // A payload that is not an object also ends here, as if the key were missing.
  if (found == nullptr) {
    if (optional) return nullptr;
    return std::unexpected(invalid_args(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  // For a required key the null is passed on, and its decoder decides.
  if (optional && found->is_null()) return nullptr;
  return found;
}

// True for a key holding null too, so an omissible field sent as null is decoded rather than left
// at its default.
bool Invocation::has_key(std::string_view key) const {
  return payload_.value.is_object() && payload_.value.contains(key);
}

std::optional<Responder> Invocation::take_responder() {
  if (responder_ == nullptr || responder_->spent()) return std::nullopt;
  Responder taken(std::move(*responder_));
  // Clearing the borrowed pointer makes a second call return nullopt.
  responder_ = nullptr;
  return taken;
}

Json Invocation::take(std::string_view key) {
  if (!payload_.value.is_object()) return nullptr;
  auto it = payload_.value.find(key);
  if (it == payload_.value.end()) return nullptr;
  // The key stays in the object with a null value, so has_key() still finds it.
  return std::exchange(*it, nullptr);
}

Extracted<Channel> Invocation::channel(std::string_view key) const {
  auto found = lookup(key, /*optional=*/false);
  if (!found) return std::unexpected(std::move(found).error());
  auto given = decode::text(**found);
  if (!given) return std::unexpected(invalid_args(key, given.error()));
  std::string_view value = *given;
  std::uint64_t id = 0;
  // The strict size comparison refuses a prefix with no ID after it.
  bool ok = value.starts_with(kChannelPrefix) && value.size() > kChannelPrefix.size();
  if (ok) {
    const char* first = value.data() + kChannelPrefix.size();
    const char* last = value.data() + value.size();
    auto [end, ec] = std::from_chars(first, last, id);
    // "__CHANNEL__:12" gives 12; "__CHANNEL__:12x" stops before `last`, and a number beyond 64
    // bits sets `ec`, so both are refused.
    ok = ec == std::errc() && end == last;
  }
  if (!ok) {
    return std::unexpected(Rejection::text("invalid channel value `" + *given + "`, expected a string in the `" +
                                           std::string(kChannelPrefix) + "ID` format"));
  }
  return Channel(page_, id);
}

}  // namespace mg::ipc
