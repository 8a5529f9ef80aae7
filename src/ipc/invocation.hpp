#pragma once
// Invocation: one call of a command as its handler sees it, and the argument
// extractors.
//
// A handler takes its arguments in the command's declared order, managed
// states and the application handle first, with ARG():
//
//   ipc::Reply vault_restore_command(ipc::Invocation& in) {
//     auto app = ARG(in.state<SavedConnectionsAccess>("app"));
//     auto vault = ARG(in.state<VaultState>("vault"));
//     auto password = ARG(in.text("password"));
//     auto path = ARG(in.text("path"));
//     auto remember = ARG(in.boolean("remember"));
//     return ipc::reply(vault_restore(*app, *vault, password, path, remember));
//   }
//
// The first failing extractor ends the handler with the dispatcher's
// rejection text; later arguments are not looked at. Extractors only read;
// the payload is never changed, but by take_text.
//
// A row built with ipc::command<Args, Reply> (ipc/command_table.hpp) has its
// arguments read by arguments() before the handler runs, with the same texts
// as the extractors, field by field in the record's order.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "ipc/decode.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"

namespace mg::ipc {

// What a door hands in as the arguments of a call: normally a JSON value (as
// a rule an object keyed by argument name); `bytes` when the caller sent a
// raw byte payload, which no argument can be read from.
struct Payload {
  Payload() = default;
  Payload(Json value_, bool bytes_ = false, std::optional<DuplicateKey> duplicate_ = std::nullopt,  // NOLINT
          std::optional<std::string> too_deep_ = std::nullopt)                                      // NOLINT
      : value(std::move(value_)), bytes(bytes_), duplicate(std::move(duplicate_)), too_deep(std::move(too_deep_)) {}

  Json value = Json::object();
  bool bytes = false;
  // A key the caller repeated within one object (parse_arguments_text);
  // extracting the argument it sits in is refused, as the tree kept only
  // one of the values.
  std::optional<DuplicateKey> duplicate;
  // An argument whose value nested too deep to be read
  // (parse_arguments_text); extracting it is refused.
  std::optional<std::string> too_deep;
};

template <class T>
using Extracted = std::expected<T, Rejection>;

class Invocation {
 public:
  // `declared`, when given, lists the keys the command's table row declares
  // (it must outlive the invocation); reading any other key is refused.
  Invocation(std::string command, Payload payload, std::shared_ptr<Page> page, AppHandle app,
             const std::vector<std::string>* declared = nullptr);

  const std::string& command() const { return command_; }
  const Json& payload() const { return payload_.value; }
  // The page that made the call (null for calls made without one, in tests).
  const std::shared_ptr<Page>& page() const { return page_; }

  // The application handle ("app"); cannot fail.
  const AppHandle& app() const { return app_; }

  // A managed state by type; `key` ("state", "vault", "app") names
  // it in the failure text.
  template <class T>
  Extracted<std::shared_ptr<T>> state(std::string_view key) const {
    if (auto found = app_.state<T>()) return found;
    return std::unexpected(missing_state(key));
  }

  Extracted<std::string> text(std::string_view key) const;
  // The same as text, with the string moved out of the payload rather than
  // copied: for a large text that the handler reads once and then lets go
  // (a typed document). A later read of the key finds an empty string.
  Extracted<std::string> take_text(std::string_view key);
  Extracted<std::optional<std::string>> optional_text(std::string_view key) const;
  Extracted<bool> boolean(std::string_view key) const;
  Extracted<std::optional<bool>> optional_boolean(std::string_view key) const;
  Extracted<std::uint32_t> u32(std::string_view key) const;
  Extracted<std::uint64_t> u64(std::string_view key) const;
  Extracted<std::int64_t> i64(std::string_view key) const;
  Extracted<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Extracted<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Extracted<double> number(std::string_view key) const;
  // Lower-case hyphenated form of the UUID given in any text form.
  Extracted<std::string> uuid(std::string_view key) const;
  Extracted<std::optional<std::string>> optional_uuid(std::string_view key) const;
  // Any JSON value; null is accepted, a missing key is not.
  Extracted<Json> json(std::string_view key) const;
  // One of `variants`; returns its position in the list.
  Extracted<std::size_t> enumeration(std::string_view key, std::initializer_list<std::string_view> variants) const;
  // A record decoded by the record's own decoder.
  template <class T>
  Extracted<T> record(std::string_view key, const decode::Decoder<T>& decoder) const {
    return required<T>(key, decoder);
  }
  template <class T>
  Extracted<std::optional<T>> optional_record(std::string_view key, const decode::Decoder<T>& decoder) const {
    return optional<T>(key, decoder);
  }
  // A JSON array whose elements `element` decodes.
  template <class T>
  Extracted<std::vector<T>> list(std::string_view key, const decode::Decoder<T>& element) const {
    return required<std::vector<T>>(key, [&element](const Json& v) { return decode::list<T>(v, element); });
  }
  // A channel "__CHANNEL__:<n>", bound to the calling page.
  Extracted<Channel> channel(std::string_view key) const;

  // The generic forms behind the extractors above.
  template <class T>
  Extracted<T> required(std::string_view key, const decode::Decoder<T>& decoder) const {
    auto value = lookup(key, /*optional=*/false);
    if (!value) return std::unexpected(std::move(value).error());
    auto decoded = decoder(**value);
    if (!decoded) return std::unexpected(invalid_args(key, decoded.error()));
    return std::move(*decoded);
  }
  template <class T>
  Extracted<std::optional<T>> optional(std::string_view key, const decode::Decoder<T>& decoder) const {
    auto value = lookup(key, /*optional=*/true);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value == nullptr) return std::optional<T>();
    auto decoded = decoder(**value);
    if (!decoded) return std::unexpected(invalid_args(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  // The argument record `spec` describes, each field read from the top-level
  // key of its name as the extractor of its kind reads it: a required field
  // as required(), an optional one as optional(), a defaulted one keeps the
  // record's default when absent, a channel field as channel().
  template <class R>
  Extracted<R> arguments(const record::RecordSpec<R>& spec) const {
    R r{};
    for (const record::Field<R>& f : spec.fields) {
      if (f.bind) {
        auto bound = channel(f.key);
        if (!bound) return std::unexpected(std::move(bound).error());
        f.bind(r, std::move(*bound));
        continue;
      }
      if (f.presence == record::Presence::defaulted && !has_key(f.key)) continue;
      auto value = lookup(f.key, /*optional=*/f.presence == record::Presence::optional);
      if (!value) return std::unexpected(std::move(value).error());
      if (*value == nullptr) continue;
      if (auto ok = f.set(r, **value); !ok) return std::unexpected(invalid_args(f.key, ok.error()));
    }
    return r;
  }

  // "invalid args `key` for command `name`: reason".
  Rejection invalid_args(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`; null pointer for an optional kind whose key is
  // missing or null; a rejection for a missing required key or a bytes
  // payload.
  Extracted<const Json*> lookup(std::string_view key, bool optional) const;
  Rejection missing_state(std::string_view key) const;
  // Whether the payload is an object holding `key`.
  bool has_key(std::string_view key) const;

  std::string command_;
  Payload payload_;
  std::shared_ptr<Page> page_;
  AppHandle app_;
  const std::vector<std::string>* declared_ = nullptr;
};

}  // namespace mg::ipc
