/*
 * Answers a request path from the asset table. serve_asset cleans the path, tries a short list of
 * keys and labels the first content found, taking the type from its leading bytes or, failing
 * that, from the requested extension. No state is kept between requests.
 */
#include "host/asset_request.hpp"

#include <array>

#include "core/codec.hpp"
#include "core/utf8.hpp"

namespace mg::host {
namespace {

// Only the part after the last "/" is searched, so "/v1.2/page" has no extension rather than
// "2/page". Case is kept, so "JS" is not "js".
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string percent_decode(std::string_view text) { return repaired_utf8(codec::percent_decode(text)); }

std::string asset_content_type(std::string_view content, std::string_view path) {
  auto starts = [&](std::string_view magic) { return content.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes: as a plain C string this literal would end at once, and an
  // empty signature matches every content.
  if (starts("\x00\x01\x00\x00"sv) || starts("OTTO") || starts("true") || starts("ttcf")) {
    return "application/font-sfnt";
  }
  // Bytes 4 to 7 hold the RIFF length and are skipped. The size test comes first because substr(8,
  // 4) throws on content shorter than 8 bytes.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts("\x00\x61\x73\x6D"sv)) return "application/wasm";
  std::string_view ext = extension_of(path);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  // An SVG has no binary signature; typed by name so that images show.
  if (ext == "svg") return "image/svg+xml";
  return "text/html";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  // Cut before decoding, so an encoded "%3F" stays part of the file name instead of starting a
  // query.
  std::string_view raw = path.substr(0, path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string decoded = percent_decode(raw);
  std::string_view requested = decoded;
  std::string name;
  if (requested.empty()) {
    name = "index.html";
  } else {
    name = requested.starts_with('/') ? std::string(requested.substr(1)) : std::string(requested);
  }
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (auto content = table.lookup(key)) {
      AssetResponse response;
      response.content_type = asset_content_type(*content, name);
      response.body = std::move(*content);
      return response;
    }
  }
  // Reached only when even "/index.html" is absent or does not decompress.
  return AssetResponse{500, "text/plain", "asset not found: " + name};
}

}  // namespace mg::host
