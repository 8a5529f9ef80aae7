#pragma once
// The update check: fetches the update feed (a small JSON document
// {"version": "..."}) over HTTPS and compares its version with the running
// one. Downloads and installs nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

#include "core/error.hpp"

#include "ipc/reply_spec.hpp"

namespace mg::platform {
class HttpClient;
}

namespace mg::app {

struct UpdateStatus {
  std::string current;  // the running version, as given
  std::string latest;   // the feed's version, trimmed
  bool available = false;
};
// {"current", "latest", "available"}.
const ipc::ReplySpec<UpdateStatus>& reply_spec(std::type_identity<UpdateStatus>);
UpdateStatus json_sample(std::type_identity<UpdateStatus>);
using ipc::replies::to_json;

using VersionTriple = std::array<std::uint64_t, 3>;

// "1.2.3", "v1.2", " V2 ", "1.2.3-beta+7" ...; none when invalid.
std::optional<VersionTriple> parse_version(std::string_view text);

// "update.check" with detail "versão inválida no feed: <latest>" when
// `latest` is invalid; an invalid `current` only makes "available" false.
Result<UpdateStatus> compare_versions(std::string_view current, std::string_view latest);

// $MOSSGATE_UPDATE_FEED, trimmed, when it begins with "https://"; otherwise
// the built-in address.
std::string update_feed_url();

// Reads the feed document: {"version": "<text>"} (other members ignored, a
// second "version" is invalid) or ["<text>"]. The failure text describes the
// problem.
std::expected<std::string, std::string> decode_feed(std::string_view body);

// The whole check against `url` through `client` (the Env's in the program): a GET with 15-second
// connect and whole-request time-outs. Every failure is "update.check" with
// the client's, the status's or the decoder's text as detail. Only https is
// spoken, also on redirects; the body is capped at `max_body` bytes.
Result<UpdateStatus> check_for_update(platform::HttpClient& client, std::string_view current, const std::string& url,
                                      std::size_t max_body = 1 << 20);

}  // namespace mg::app
