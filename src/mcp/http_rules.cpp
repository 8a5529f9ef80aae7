/*
 * Judges single header values and turns a request body into JSON, from the text passed in alone.
 * No state is kept between calls, so the checks can run in any order. Each header check answers
 * only yes or no, and the caller picks the status that goes with a refusal. A body takes two
 * passes: a scan that counts brackets, then the real parser held to the same depth limit.
 */
#include "mcp/http_rules.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/ascii.hpp"
#include "core/json_read.hpp"

namespace mg::mcp {
namespace {

// The deepest nesting of arrays and objects in `text`, strings skipped;
// stops counting once past `limit`.
int nesting_depth(std::string_view text, int limit) {
  // Brackets inside strings do not count: [{"a":"]"}] goes to depth 1, then 2, skips the quoted
  // bracket and returns 2.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escape covers exactly one character. In "\\" the first backslash sets the flag and the
      // second clears it, so the quote after them closes the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // With a limit of 127 the scan ends at the 128th open bracket and returns 128, leaving the
      // rest of a large body unread.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool is_header_text(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

bool is_json_media_type(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value; "application/json;
  // charset=utf-8" is cut to "application/json".
  std::string_view essence = trim_ascii(content_type.substr(0, content_type.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!equals_ascii_nocase(type, "application")) return false;
  if (equals_ascii_nocase(subtype, "json")) return true;
  // More than five characters are required so that a bare "+json" with nothing before it is
  // refused.
  return subtype.size() > 5 && equals_ascii_nocase(subtype.substr(subtype.size() - 5), "+json");
}

bool is_loopback_origin(std::string_view origin) {
  // An origin is "scheme://host[:port]" and nothing else: a user part
  // ("http://127.0.0.1:80@evil.example"), a path or a query names another
  // page, whatever it starts with.
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host = rest.substr(0, rest.find(':'));
  if (host != "127.0.0.1" && host != "localhost") return false;
  // Equal sizes mean that no ':' followed the host. "localhost:" gets past this line and is
  // refused below for its empty port.
  if (host.size() == rest.size()) return true;
  std::string_view port = rest.substr(host.size() + 1);
  if (port.empty() || port.size() > 5) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_own_host(std::string_view host, int port) {
  std::string_view name = host;
  std::string_view port_text;
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    int given = -1;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), given);
    // Parsing must consume the whole text: "8080x" yields 8080 but stops before the 'x', so it is
    // refused even when 8080 is our port.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || given != port) {
      return false;
    }
  }
  return name == "127.0.0.1" || equals_ascii_nocase(name, "localhost");
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // The empty token has to be refused here: "Bearer " alone would otherwise compare zero bytes and
  // match.
  if (token.empty() || !authorization.starts_with(kScheme)) return false;
  std::string_view given = authorization.substr(kScheme.size());
  // sodium_memcmp reads token.size() bytes from both sides, so the lengths must agree before it is
  // called.
  if (given.size() != token.size()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

ParsedBody parse_json_body(std::string_view body) {
  // A body that is too deep gets this fixed message whatever else is wrong with it, since the
  // parser never sees it.
  if (nesting_depth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    return {std::nullopt, "recursion limit exceeded"};
  }
  auto parsed = read_json(body, {.max_depth = kMaxJsonDepth});
  if (!parsed) return {std::nullopt, parsed.error().detail().value_or(parsed.error().to_text())};
  return {std::move(*parsed), {}};
}

}  // namespace mg::mcp
