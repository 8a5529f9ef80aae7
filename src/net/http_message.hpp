#pragma once
// Request and Response: the HTTP messages of the server layer, as plain
// values that can move between threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mg::net {

struct Header {
  std::string name;
  std::string value;
};

// Compares header names the way HTTP does: ASCII letters without case.
bool same_header_name(std::string_view a, std::string_view b);

struct Request {
  std::string method;           // as sent: "GET", "POST", ...
  std::string target;           // the request-target as sent, still percent-encoded
  std::vector<Header> headers;  // in arrival order; repeated names stay apart
  std::string body;
  // Whether the server's admission check found the request to come from the
  // trusted caller (see HttpServer::Admission).
  bool trusted = false;

  // The target up to its query ("?") or fragment ("#").
  std::string_view path() const;
  // The part after "?" up to "#", without the "?"; empty when there is none.
  std::string_view query() const;
  // The value of the first header named `name`; empty optional when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  // How many header lines are named `name`.
  std::size_t header_count(std::string_view name) const;
  // The value of the first query parameter named `name`, as sent (still
  // percent-encoded); the name is compared as sent too.
  std::optional<std::string_view> query_param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::vector<Header> headers;
  std::string body;
  // A body held by its owner instead of `body` (then empty), so that a large
  // answer is written without a copy; `shared_body` stays valid while
  // `body_owner` lives.
  std::shared_ptr<const void> body_owner{};
  std::string_view shared_body{};

  // The bytes of the body, wherever they are held.
  std::string_view body_bytes() const { return body_owner ? shared_body : std::string_view(body); }

  // A plain-text answer ("text/plain; charset=utf-8").
  static Response text(int status, std::string body);
  // A JSON answer; `json` is already serialised.
  static Response json(int status, std::string json);
  // A JSON answer whose text `json` is held by `owner`.
  static Response json(int status, std::shared_ptr<const void> owner, std::string_view json);
  // A status with no body and no headers.
  static Response empty(int status);
};

// The standard reason phrase of `status` ("OK", "Not Found", ...).
std::string_view reason_phrase(int status);

}  // namespace mg::net
