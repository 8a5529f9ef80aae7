/*
 * Request lookups return views into the request's own strings, so a result lasts only while that
 * request lives unchanged. query_param walks the slice that query cuts from the target, and both
 * header lookups share one name comparison. The Response factories fill in status, type and body,
 * and reason_phrase supplies the words for the status line.
 */
#include "net/http_message.hpp"

#include "core/ascii.hpp"

namespace mg::net {
bool same_header_name(std::string_view a, std::string_view b) { return equals_ascii_nocase(a, b); }

std::string_view Request::path() const {
  std::string_view t = target;
  // With neither mark present the search gives npos, and substr then keeps the whole target.
  return t.substr(0, t.find_first_of("?#"));
}

std::string_view Request::query() const {
  std::string_view t = target;
  // The fragment goes first, so a "?" inside it starts no query: "/a#b?c" has none.
  t = t.substr(0, t.find('#'));
  auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view() : t.substr(mark + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_header_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += same_header_name(h.name, name) ? 1 : 0;
  return n;
}

std::optional<std::string_view> Request::query_param(std::string_view name) const {
  std::string_view rest = query();
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Advanced before the name test, so that continue always makes progress: "a=1&b=2" leaves
    // "b=2", then nothing.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (key != name) continue;
    // A bare "flag" is found with an empty value, unlike an absent name; "a=b=c" gives "b=c".
    return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body) {
  return Response{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

Response Response::json(int status, std::string json) {
  return Response{status, "application/json", {}, std::move(json)};
}

Response Response::json(int status, std::shared_ptr<const void> owner, std::string_view json) {
  Response out{status, "application/json", {}, {}};
  // The owner must not be null: body_bytes would then pick the empty body.
  out.body_owner = std::move(owner);
  out.shared_body = json;
  return out;
}

Response Response::empty(int status) { return Response{status, {}, {}, {}}; }

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // An unlisted code keeps its number: 302 goes out as "302 Unknown".
    default:
      return "Unknown";
  }
}

}  // namespace mg::net
