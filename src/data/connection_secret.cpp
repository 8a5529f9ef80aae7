/*
 * Masks the password of a connection URI in an error's detail, both as written in the URI and
 * percent-decoded, since a message may quote either form. An error without a detail, or a URI
 * without a password, passes through unchanged.
 */
#include "data/connection_secret.hpp"

#include <optional>
#include <string>

#include "connections/saved_store.hpp"
#include "core/secure_memory.hpp"

namespace mg::connections {
namespace {

constexpr std::string_view kMask = "*****";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded text; a malformed escape is kept as written.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: in "p%40" the escape gives 4 * 16 + 0 = 64, '@', while a trailing
    // "%4" is copied.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void mask_all(std::string& text, std::string_view secret) {
  // An empty secret is found at every position, so the loop would never end.
  if (secret.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), kMask);
    // Continues after the mask, or a password of "*" would match inside it forever.
    at += kMask.size();
  }
}

}  // namespace

AppError without_password(AppError error, std::string_view uri) {
  if (!error.detail()) return error;
  auto [bare, password] = split_password(uri);
  if (!password || password->empty()) return error;
  SecretString raw(*password);
  secure_zero(password->data(), password->size());
  std::string decoded = percent_decoded(raw.view());
  std::string detail = *error.detail();
  // The longer form first, so that a password that contains its own decoded
  // form leaves no part behind.
  if (decoded.size() >= raw.view().size()) {
    mask_all(detail, decoded);
    mask_all(detail, raw.view());
  } else {
    // With raw "%2525" and decoded "%25", decoded first would leave "*****25".
    mask_all(detail, raw.view());
    mask_all(detail, decoded);
  }
  secure_zero(decoded.data(), decoded.size());
  return std::move(error).with_detail(std::move(detail));
}

}  // namespace mg::connections
