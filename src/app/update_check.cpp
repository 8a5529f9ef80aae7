/*
 * Asks a feed over HTTP for the newest version and reports whether it is above the running one.
 * check_for_update drives the work: the reply must pass the status test, then decode_feed takes
 * the version text out of the body, and compare_versions parses both texts and fills the
 * UpdateStatus. The first step that fails ends the check, and check_error gives the failures one
 * error code with differing details. Nothing is remembered from one check to the next.
 */
#include "app/update_check.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "core/json_read.hpp"

#include "core/utf8.hpp"
#include "ipc/decode.hpp"
#include "platform/http_client.hpp"

#ifndef MOSSGATE_UPDATE_FEED_BASE
#define MOSSGATE_UPDATE_FEED_BASE "https://www.brevok.com"
#endif

namespace mg::app {
namespace {

using Json = mg::Json;

AppError check_error(std::string detail) { return AppError("update.check").with_detail(std::move(detail)); }

}  // namespace

const ipc::ReplySpec<UpdateStatus>& reply_spec(std::type_identity<UpdateStatus>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<UpdateStatus> spec{
      "UpdateStatus",
      {field("current", &UpdateStatus::current), field("latest", &UpdateStatus::latest),
       field("available", &UpdateStatus::available)}};
  return spec;
}

UpdateStatus json_sample(std::type_identity<UpdateStatus>) { return {"0.2.2", "0.3.0", true}; }

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Pre-release and build parts are dropped, so "1.2.3-beta+7" counts as 1.2.3. With neither sign
  // present the search gives npos and substr keeps the whole text.
  s = s.substr(0, s.find_first_of("-+"));
  if (s.empty()) return std::nullopt;
  // Pieces that the text leaves out stay 0: "v1.2" gives {1, 2, 0}.
  VersionTriple triple{0, 0, 0};
  std::size_t piece = 0;
  for (;;) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // A fourth piece or an empty one ("1..2", "1.2.") makes the text invalid. The test on `piece`
    // also keeps the index into `triple` in range.
    if (piece >= 3 || part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), triple[piece]);
    // The digits were checked above, so what fails here is a piece too large for 64 bits.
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
  status.latest = std::string(trim_unicode(latest));
  // Arrays compare from the left, number by number, so 0.10.0 is above 0.9.9, which a comparison
  // of the texts would get wrong.
  status.available = current_version.has_value() && *current_version < *latest_version;
  return status;
}

std::string update_feed_url() {
  const char* value = std::getenv("MOSSGATE_UPDATE_FEED");
  if (value != nullptr && is_valid_utf8(value)) {
    std::string_view given = trim_unicode(value);
    if (given.starts_with("https://")) return std::string(given);
  }
  return MOSSGATE_UPDATE_FEED_BASE "/downloads/updates/mossgate/latest.json";
}

std::expected<std::string, std::string> decode_feed(std::string_view body) {
  // The JSON parser would skip a byte-order mark; a feed has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected("the feed starts with a byte-order mark");
  // Counts the "version" keys while the text is being read, because a finished JSON object holds a
  // key once and would not show a repeat. The depth test leaves out keys of that name in nested
  // objects.
  class CountVersions : public JsonReadWatch {
   public:
    bool key(std::size_t depth, std::string_view key, bool) override {
      if (depth == 1 && key == "version") ++members;
      return true;
    }
    int members = 0;
  };
  CountVersions versions;
  auto read = read_json(body, {.watch = &versions});
  if (!read) return std::unexpected("the feed is not valid JSON");
  const int version_members = versions.members;
  Json document = std::move(*read);
  // An array is read by position: ["0.3.0"] gives 0.3.0, while [] fails with "invalid length 0".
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

Result<UpdateStatus> check_for_update(platform::HttpClient& client, std::string_view current, const std::string& url,
                                      std::size_t max_body) {
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(15);
  request.total_timeout = std::chrono::seconds(15);
  request.max_body = max_body;
  auto response = client.send(request, CancelToken());
  if (!response) return fail(check_error(response.error().message));
  // Other statuses go on to the decoder, so a reply with an empty body fails there as invalid
  // JSON.
  if (response->head.status >= 400 && response->head.status <= 599) {
    return fail(check_error(platform::status_error_text(response->head.status, url)));
  }
  auto version = decode_feed(response->body);
  if (!version) return fail(check_error("error decoding response body: " + version.error()));
  return compare_versions(current, *version);
}

}  // namespace mg::app
