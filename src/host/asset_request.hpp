#pragma once
// The answer to a request for one of the interface's files, shared by the
// window's URI scheme and the loopback HTTP host.
//
// Rules: the address is cut at the first "?" or "#"; one trailing "/" is
// dropped; the rest is percent-decoded; an empty path means "index.html".
// Then "/<path>", "/<path>.html", "/<path>/index.html" and "/index.html" are
// tried in this order, so every request gets an answer: a path that names no
// file gets the page. The content type comes from the content's signature
// first, then from the extension of the requested path.

#include <string>
#include <string_view>

#include "host/asset_table.hpp"

namespace mg::host {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// `path` is the part of the address after the application's origin, with its
// query and fragment if any ("/assets/x.js?v=1").
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it
// is; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The content type of `content` requested as `path` (see above).
std::string asset_content_type(std::string_view content, std::string_view path);

}  // namespace mg::host
