/*
 * Holds the parts of the HTTP interface that need no libcurl, with send() built on the virtual
 * stream().
 */
#include "platform/http_client.hpp"

namespace mg::platform {

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The view points into this head and is valid only while its headers are unchanged.
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request, const CancelToken& cancel) {
  std::string body;
  BodyReceiver receiver;
  receiver.on_chunk = [&](std::string_view chunk) {
    body.append(chunk);
    // Never stops the transfer; size is stream()'s concern.
    return true;
  };
  auto head = stream(request, cancel, receiver);
  if (!head) return std::unexpected(std::move(head).error());
  return HttpResponse{std::move(*head), std::move(body)};
}

std::string status_error_text(long status, std::string_view url) {
  return "HTTP status " + std::to_string(status) + " for url (" + std::string(url) + ")";
}

}  // namespace mg::platform
