#pragma once
// Doubles of the Env's outward seams, shared by the tests, the fuzz targets
// and the benchmarks: one scripted HttpClient, and a ProcessRunner and a
// PtySpawner that refuse. Header only, so that a fuzz target (built without
// the tests) includes it as it is.
//
// The scripted client keeps the seam's word as the libcurl one does: an
// answer handed over in pieces, a receiver that returns false stops it with
// HttpFailure::stopped, a cancelled token ends it with
// HttpFailure::cancelled, and a body beyond the request's max_body ends it
// with HttpFailure::too_large. A test that needs the real network (a local
// server) forwards to the system's client instead, changing the request on
// the way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel.hpp"
#include "platform/env.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"

namespace mg::testing {

// An HttpClient that answers every request from one script: a response, a
// failure, or the answer of another client to the request as `edit` leaves
// it. Keeps each request it was sent. Safe to share between threads.
class ScriptedHttp final : public platform::HttpClient {
 public:
  // A response, its body handed over `chunk` bytes at a time.
  struct Reply {
    platform::HttpHead head;
    std::string body;
    std::size_t chunk = std::size_t{64} << 10;
  };
  // The request passed on to `inner`, after `edit` (when set) changed it.
  struct Forward {
    std::shared_ptr<platform::HttpClient> inner;
    std::function<void(platform::HttpRequest&)> edit;
  };
  using Script = std::variant<Reply, platform::HttpError, Forward>;

  explicit ScriptedHttp(Script script) : script_(std::move(script)) {}

  // Answers `status` with `body`, `chunk` bytes at a time.
  static std::shared_ptr<ScriptedHttp> replying(long status, std::string body,
                                                std::size_t chunk = std::size_t{64} << 10) {
    platform::HttpHead head;
    head.status = status;
    return std::make_shared<ScriptedHttp>(Reply{std::move(head), std::move(body), std::max<std::size_t>(chunk, 1)});
  }
  // Fails every request with `kind`.
  static std::shared_ptr<ScriptedHttp> failing(platform::HttpFailure kind, std::string message) {
    return std::make_shared<ScriptedHttp>(platform::HttpError{kind, std::move(message)});
  }
  // Passes every request on to `inner`, changed by `edit`.
  static std::shared_ptr<ScriptedHttp> forwarding(std::shared_ptr<platform::HttpClient> inner,
                                                  std::function<void(platform::HttpRequest&)> edit) {
    return std::make_shared<ScriptedHttp>(Forward{std::move(inner), std::move(edit)});
  }

  platform::HttpResult<platform::HttpHead> stream(const platform::HttpRequest& request, const CancelToken& cancel,
                                                  const platform::BodyReceiver& receiver) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (const auto* failure = std::get_if<platform::HttpError>(&script_)) return std::unexpected(*failure);
    if (const auto* forward = std::get_if<Forward>(&script_)) {
      platform::HttpRequest changed = request;
      if (forward->edit) forward->edit(changed);
      return forward->inner->stream(changed, cancel, receiver);
    }
    const auto& reply = std::get<Reply>(script_);
    auto fail = [&](platform::HttpFailure kind, const char* what) {
      return std::unexpected(platform::HttpError{kind, std::string(what) + " for url (" + request.url + ")"});
    };
    if (cancel.is_cancelled()) return fail(platform::HttpFailure::cancelled, "cancelled");
    platform::HttpHead head = reply.head;
    if (head.url.empty()) head.url = request.url;
    if (receiver.on_head && !receiver.on_head(head)) return fail(platform::HttpFailure::stopped, "stopped");
    // What the cap lets through is handed over; a longer body then fails.
    const std::string_view body = reply.body;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), request.max_body));
    for (std::size_t at = 0; at < kept; at += reply.chunk) {
      if (cancel.is_cancelled()) return fail(platform::HttpFailure::cancelled, "cancelled");
      if (!receiver.on_chunk(body.substr(at, std::min(reply.chunk, kept - at)))) {
        return fail(platform::HttpFailure::stopped, "stopped");
      }
    }
    if (kept < body.size()) return fail(platform::HttpFailure::too_large, "body too large");
    return head;
  }

  // The requests sent so far, in order.
  std::vector<platform::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  const Script script_;
  mutable std::mutex mutex_;
  std::vector<platform::HttpRequest> requests_;
};

// A ProcessRunner that starts nothing: every run fails to spawn.
class RefusingProcesses final : public platform::ProcessRunner {
 public:
  std::expected<platform::RunOutput, platform::ProcessError> run(const platform::ProcessSpec& /*spec*/,
                                                                 const platform::RunLimits& /*limits*/,
                                                                 const CancelToken& /*cancel*/) override {
    return std::unexpected(platform::ProcessError{platform::ProcessFailure::spawn, "no programs here"});
  }
};

// A PtySpawner that opens nothing: every open fails to spawn.
class RefusingPtys final : public platform::PtySpawner {
 public:
  std::expected<std::unique_ptr<platform::PtySession>, platform::PtyError> open(const platform::ProcessSpec& /*spec*/,
                                                                                platform::PtySize /*size*/) override {
    return std::unexpected(platform::PtyError{platform::PtyFailure::spawn, "no terminals here"});
  }
};

// The machine's clock and files, and no network, program or terminal: the
// HTTP client fails with a transport error, programs and terminals refuse
// to start.
inline std::shared_ptr<platform::Env> closed_env() {
  return platform::system_env()
      ->with_http(ScriptedHttp::failing(platform::HttpFailure::transport, "no network here"))
      ->with_processes(std::make_shared<RefusingProcesses>())
      ->with_ptys(std::make_shared<RefusingPtys>());
}

}  // namespace mg::testing
