/*
 * Hides a connection string's password in an error's detail: split_password finds it, and mask_all
 * replaces its raw and percent-decoded forms in a copy of the detail that then goes back into the
 * error.
 */
#include "connections/connection_secret.hpp"

#include <optional>
#include <string>

#include "connections/saved_store.hpp"
#include "core/codec.hpp"
#include "core/secure_memory.hpp"

namespace mg::connections {
namespace {

constexpr std::string_view kMask = "*****";

void mask_all(std::string& text, std::string_view secret) {
  // An empty secret matches at every position, so the loop would insert masks without end.
  if (secret.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), kMask);
    // Resuming behind the mask ends the loop even for the password "*", which the mask itself
    // contains.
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
  std::string decoded = codec::percent_decode(raw.view());
  std::string detail = *error.detail();
  // The longer form first, so that a password that contains its own decoded
  // form leaves no part behind.
  if (decoded.size() >= raw.view().size()) {
    mask_all(detail, decoded);
    mask_all(detail, raw.view());
  } else {
    mask_all(detail, raw.view());
    mask_all(detail, decoded);
  }
  secure_zero(decoded.data(), decoded.size());
  return std::move(error).with_detail(std::move(detail));
}

}  // namespace mg::connections
