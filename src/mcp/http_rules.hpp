#pragma once
// The request rules of the MCP endpoint, as pure functions: which Host,
// Origin, Authorization and Content-Type values pass, and how a body becomes
// one JSON value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mg::mcp {

// Nested arrays and objects beyond this depth make the body invalid.
inline constexpr int kMaxJsonDepth = 127;

// Visible ASCII (0x20 to 0x7E) and tabs only.
bool is_header_text(std::string_view value);

// "application/json" or "application/<anything>+json", parameters allowed,
// letters in any case.
bool is_json_media_type(std::string_view content_type);

// A page of the loopback address itself: exactly "http://" or "https://",
// then "127.0.0.1" or "localhost", then nothing or ":" and a port of digits.
// Anything else is foreign: a longer host name that merely starts like one
// ("http://localhost.example"), a user part ("http://127.0.0.1:80@evil"), a
// path.
bool is_loopback_origin(std::string_view origin);

// The Host of a request to our own listener: "127.0.0.1" or "localhost"
// (letters in any case), with no port or the port we listen on.
bool is_own_host(std::string_view host, int port);

// The Authorization value is exactly "Bearer " and the stored token, compared
// in constant time. An empty stored token admits nothing.
bool bearer_matches(std::string_view authorization, std::string_view token);

// The body as one JSON value, or the parser's message.
struct ParsedBody {
  std::optional<mg::Json> value;
  std::string error;
};
ParsedBody parse_json_body(std::string_view body);

}  // namespace mg::mcp
