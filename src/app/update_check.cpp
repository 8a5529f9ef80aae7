#include "app/update_check.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "ipc/decode.hpp"

#ifndef MOSSGATE_UPDATE_FEED_BASE
#define MOSSGATE_UPDATE_FEED_BASE "https://www.brevok.com"
#endif

namespace mg::app {
namespace {

using Json = nlohmann::ordered_json;

// The UTF-8 forms of the Unicode white space characters: versions and the
// feed address may come with any of them around (a no-break space copied
// from a web page, an ideographic space).
constexpr std::string_view kSpaces[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

std::size_t leading_space(std::string_view s) {
  for (std::string_view space : kSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::string_view space : kSpaces) {
    if (s.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

AppError check_error(std::string detail) { return AppError("update.check").with_detail(std::move(detail)); }

// One libcurl set-up for the whole process, made on first use.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

struct Body {
  std::string data;
  std::size_t limit;
  bool too_large = false;
};

size_t write_body(char* ptr, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  if (body->data.size() + n > body->limit) {
    body->too_large = true;
    return 0;  // aborts the transfer
  }
  body->data.append(ptr, n);
  return n;
}

}  // namespace

Json UpdateStatus::to_json() const {
  Json out;
  out["current"] = current;
  out["latest"] = latest;
  out["available"] = available;
  return out;
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("-+"));
  if (s.empty()) return std::nullopt;
  VersionTriple triple{0, 0, 0};
  std::size_t piece = 0;
  for (;;) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (piece >= 3 || part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), triple[piece]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++piece;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return triple;
}

Result<UpdateStatus> compare_versions(std::string_view current, std::string_view latest) {
  auto latest_version = parse_version(latest);
  if (!latest_version) return fail(check_error("versão inválida no feed: " + std::string(latest)));
  auto current_version = parse_version(current);
  UpdateStatus status;
  status.current = std::string(current);
  status.latest = std::string(trim(latest));
  status.available = current_version.has_value() && *current_version < *latest_version;
  return status;
}

std::string update_feed_url() {
  const char* value = std::getenv("MOSSGATE_UPDATE_FEED");
  if (value != nullptr && is_valid_utf8(value)) {
    std::string_view given = trim(value);
    if (given.starts_with("https://")) return std::string(given);
  }
  return MOSSGATE_UPDATE_FEED_BASE "/downloads/updates/mossgate/latest.json";
}

std::expected<std::string, std::string> decode_feed(std::string_view body) {
  int version_members = 0;
  Json document = Json::parse(
      body,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "version") ++version_members;
        return true;
      },
      /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected("the feed is not valid JSON");
  if (document.is_array()) {
    if (document.size() != 1) {
      return std::unexpected("invalid length " + std::to_string(document.size()) +
                             ", expected struct Feed with 1 element");
    }
    auto version = ipc::decode::text(document[0]);
    if (!version) return std::unexpected(version.error());
    return *version;
  }
  if (!document.is_object()) return std::unexpected(ipc::decode::invalid_type(document, "struct Feed"));
  if (version_members > 1) return std::unexpected("duplicate field `version`");
  auto version = ipc::decode::field<std::string>(document, "version", ipc::decode::text);
  if (!version) return std::unexpected(version.error());
  return *version;
}

Result<UpdateStatus> check_for_update(std::string_view current, const std::string& url, const FetchOptions& options) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(check_error("the HTTP client could not be created"));
  Body body{{}, options.max_body};
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mossgate");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());

  CURLcode rc = curl_easy_perform(h);
  if (body.too_large) {
    return fail(check_error("the feed is larger than " + std::to_string(options.max_body) + " bytes"));
  }
  if (rc != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return fail(check_error("error sending request for url (" + url + "): " + text));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) {
    return fail(check_error("HTTP status " + std::to_string(status) + " for url (" + url + ")"));
  }
  auto version = decode_feed(body.data);
  if (!version) return fail(check_error("error decoding response body: " + version.error()));
  return compare_versions(current, *version);
}

}  // namespace mg::app
