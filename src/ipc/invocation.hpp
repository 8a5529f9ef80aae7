#pragma once
// Invocation: one call of a command as its handler sees it.
//
// A row built with ipc::command<Args, Value> (ipc/command_table.hpp) has its
// arguments read by arguments() from the record's spec before the handler
// runs; the handler gets the record, takes its managed states and the
// application handle from here with ARG() (a missing state ends the call
// with its rejection), and answers the row's Value:
//
//   ipc::Answer<VaultStatus> vault_unlock_command(ipc::Invocation& in, const VaultOpenArgs& args) {
//     auto app = ARG(app_of(in));
//     auto vault = ARG(in.state<VaultState>("vault"));
//     return vault_unlock(*app, *vault, args.password, args.remember);
//   }
//
// The first failing field ends the call with the dispatcher's rejection
// text; later fields are not looked at. Reading never changes the payload;
// only take() moves a value out of it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "core/cancel.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "ipc/decode.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "ipc/responder.hpp"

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
  // reading the argument it sits in is refused, as the tree kept only one
  // of the values.
  std::optional<DuplicateKey> duplicate;
  // An argument whose value nested too deep to be read
  // (parse_arguments_text); reading it is refused.
  std::optional<std::string> too_deep;
};

template <class T>
using Extracted = std::expected<T, Rejection>;

class Invocation {
 public:
  // `declared`, when given, lists the keys the command's table row declares
  // (it must outlive the invocation); reading any other key is refused.
  // `cancel` is cancelled when the caller has gone (ipc::Call::cancel).
  Invocation(std::string command, Payload payload, std::shared_ptr<Page> page, AppHandle app,
             const std::vector<std::string>* declared = nullptr, CancelToken cancel = {});

  const std::string& command() const { return command_; }
  const Json& payload() const { return payload_.value; }
  // The page that made the call (null for calls made without one, in tests).
  const std::shared_ptr<Page>& page() const { return page_; }

  // The application handle ("app"); cannot fail.
  const AppHandle& app() const { return app_; }

  // Cancelled when the caller has gone: its connection closed, its page
  // unloaded. The dispatcher binds it to the thread that runs the handler
  // (ThreadCancel), so the handler's driver calls end with it; work the
  // handler hands to other threads takes it along.
  const CancelToken& cancel() const { return cancel_; }

  // The call's reply handle, for a handler that answers later without
  // holding its thread (from a continuation on the program's timer queue):
  // once taken, the handler's own answer is dropped and the handle sends the
  // call's one reply (or "other" when it is dropped unsent). None when the
  // call was made without one, or it was taken already.
  std::optional<Responder> take_responder();
  // Set by the dispatcher to the call's handle, which outlives the handler.
  void set_responder(Responder* responder) { responder_ = responder; }

  // A managed state by type; `key` ("state", "vault", "app") names
  // it in the failure text.
  template <class T>
  Extracted<std::shared_ptr<T>> state(std::string_view key) const {
    if (auto found = app_.state<T>()) return found;
    return std::unexpected(missing_state(key));
  }

  // Moves the value of a declared argument out of the call (null when it is
  // absent), for a large value that its record field only checked (a typed
  // document), so that the handler holds it once, without a copy. A later
  // take() of the key finds null.
  Json take(std::string_view key);

  // The argument record `spec` describes, each field read from the top-level
  // key of its name: a required field must be present (null only where its
  // decoder takes null), an optional one may be absent or null, a
  // defaulted one keeps the record's default when absent, and a channel
  // field binds the page's callback ("__CHANNEL__:<n>").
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
      if (f.presence == record::Presence::omissible && !has_key(f.key)) continue;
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
  // A channel "__CHANNEL__:<n>", bound to the calling page.
  Extracted<Channel> channel(std::string_view key) const;
  // Whether the payload is an object holding `key`.
  bool has_key(std::string_view key) const;

  std::string command_;
  Payload payload_;
  std::shared_ptr<Page> page_;
  AppHandle app_;
  const std::vector<std::string>* declared_ = nullptr;
  CancelToken cancel_;
  Responder* responder_ = nullptr;
};

}  // namespace mg::ipc
