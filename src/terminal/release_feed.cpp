/*
 * Turns the JSON text of the release feed into Metadata and picks one build from it.
 * parse_metadata parses the text and reads it top down, from the version list to each archive, and
 * the first error stops the reading. A reader reports an error with a pointer to the value at
 * fault, and just then is the text scanned again to find that value's line and column.
 * select_mongosh_build works on the finished Metadata alone and compares versions as number
 * triples.
 */
#include "terminal/release_feed.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "core/json_read.hpp"

namespace mg::terminal {
namespace {

using Json = mg::Json;

// A reader's message and the value it is about: the message gets that
// value's line and column once the whole document has been read.
struct FeedError {
  std::string message;
  // Points into the parsed document, which must outlive the error; null leaves the message without
  // a place.
  const Json* at = nullptr;
  // A missing key is reported where its object closes.
  bool closing = false;
};
using Unexpected = std::unexpected<FeedError>;

// Line and column (both from 1) of the byte at `offset`.
std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.empty() ? 0 : text.size() - 1);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// Where the values of a feed's text begin and end, numbered in document
// order, and the first key that an object repeats. Only for a text that
// parsed (or parsed up to a repeated key): it trusts the syntax.
struct TextValues {
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // the value's last byte
  };
  std::vector<Span> spans;
  std::optional<std::size_t> repeated_key;  // offset of the repeated key
};

// One pass without recursion, giving each value a span and each key none. {"a":[1,2]} gives 0-10
// for the object, 5-9 for the array, 6-6 and 8-8 for the numbers, in the order in which the values
// begin. The scan ends early at a repeated key or where the text breaks off.
TextValues scan_values(std::string_view text) {
  TextValues out;
  std::vector<std::size_t> open;                 // containers not yet closed
  std::vector<std::set<std::string_view>> keys;  // keys of each open object (empty set for arrays)
  std::size_t i = 0;
  auto skip_blanks = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  while ((i = skip_blanks(i)) < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      open.push_back(out.spans.size());
      out.spans.push_back({i, i});
      // Arrays get a set too, so that keys and open grow and shrink together and keys.back()
      // belongs to the innermost container.
      keys.emplace_back();
      ++i;
    } else if (c == '}' || c == ']') {
      if (open.empty()) break;
      out.spans[open.back()].end = i;
      open.pop_back();
      keys.pop_back();
      ++i;
    } else if (c == ',' || c == ':') {
      ++i;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) break;
      // A string followed by a colon is a key: it takes no number, as placed() counts values only.
      if (std::size_t next = skip_blanks(j + 1); next < text.size() && text[next] == ':') {
        if (!keys.empty() && !keys.back().insert(text.substr(i + 1, j - i - 1)).second) {
          out.repeated_key = i;
          break;
        }
      } else {
        out.spans.push_back({i, j});
      }
      i = j + 1;
    } else {
      // A number, true, false or null runs up to the next blank, comma or closing bracket. The
      // first byte is none of these here, so the loop always advances.
      std::size_t j = i;
      while (j < text.size() && std::string_view(" \t\r\n,]}").find(text[j]) == std::string_view::npos) ++j;
      out.spans.push_back({i, j - 1});
      i = j;
    }
  }
  return out;
}

// The message with the line and column of the value it is about.
std::string placed(std::string_view text, const Json& root, const FeedError& error) {
  if (error.at == nullptr) return error.message;
  // The parsed document keeps the text's order (no key repeats), so the
  // n-th value met in document order is the n-th value of the text.
  TextValues values = scan_values(text);
  std::size_t index = 0;
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    // Compared by address, not by content: equal values can occur many times, so the readers must
    // have walked this same document.
    if (value == error.at) {
      if (index >= values.spans.size()) return error.message;
      const auto& span = values.spans[index];
      return error.message + line_and_column(text, error.closing ? span.end : span.begin);
    }
    ++index;
    if (value->is_structured()) {
      std::vector<const Json*> children;
      for (const auto& child : *value) children.push_back(&child);
      // Pushed in reverse, so the first child is popped next and its whole subtree is counted
      // before its sibling, the order in which scan_values numbers the spans.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return error.message;
}

// A field's value in an object record (by key) or an array record (by
// position); null pointer when missing.
struct Record {
  const Json& value;
  std::string_view name;

  const Json* field(std::string_view key, std::size_t position) const {
    // For the key "url" at position 1, both {"url":"u"} and ["zip","u"] yield "u".
    if (value.is_array()) return position < value.size() ? &value[position] : nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }
};

std::string type_name_of(const Json& v) { return v.type_name(); }

std::expected<Record, FeedError> record(const Json& value, std::string_view name, std::size_t fields) {
  if (!value.is_object() && !value.is_array()) {
    return Unexpected({"invalid type: " + type_name_of(value) + ", expected struct " + std::string(name), &value});
  }
  // A longer array is refused, a shorter one accepted: its absent positions count as missing
  // fields, and each field's reader decides whether that is an error.
  if (value.is_array() && value.size() > fields) {
    return Unexpected({"invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                           " with " + std::to_string(fields) + " elements",
                       &value, true});
  }
  return Record{value, name};
}

// A text that may be missing (then empty) but not null.
std::expected<std::string, FeedError> text_field(const Record& r, std::string_view key, std::size_t position,
                                                 bool required) {
  // A JSON null is found as a value, so it fails the type check below instead of counting as
  // missing.
  const Json* v = r.field(key, position);
  if (v == nullptr) {
    if (required)
      return Unexpected({"missing field `" + std::string(key) + "` in " + std::string(r.name), &r.value, true});
    return std::string();
  }
  if (!v->is_string()) {
    return Unexpected({"invalid type: " + type_name_of(*v) + ", expected a string for `" + std::string(key) + "` in " +
                           std::string(r.name),
                       v});
  }
  return v->get<std::string>();
}

// A text that may be missing or null (then none).
std::expected<std::optional<std::string>, FeedError> optional_text_field(const Record& r, std::string_view key,
                                                                         std::size_t position) {
  const Json* v = r.field(key, position);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    return Unexpected({"invalid type: " + type_name_of(*v) + ", expected a string for `" + std::string(key) + "` in " +
                           std::string(r.name),
                       v});
  }
  return std::optional<std::string>(v->get<std::string>());
}

// Gives a pointer into the document, not a copy. It is null only for a missing field that is not
// required, so callers passing true may dereference it unchecked; a JSON null is a type error.
std::expected<const Json*, FeedError> array_field(const Record& r, std::string_view key, std::size_t position,
                                                  bool required) {
  const Json* v = r.field(key, position);
  if (v == nullptr) {
    if (required)
      return Unexpected({"missing field `" + std::string(key) + "` in " + std::string(r.name), &r.value, true});
    return nullptr;
  }
  if (!v->is_array()) {
    return Unexpected({"invalid type: " + type_name_of(*v) + ", expected a sequence for `" + std::string(key) +
                           "` in " + std::string(r.name),
                       v});
  }
  return v;
}

// `var` names the variable the macro declares, so it cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FEED_TRY(var, expr)                                                   \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)
// NOLINTEND(bugprone-macro-parentheses)

std::expected<MetaArchive, FeedError> read_archive(const Json& value) {
  // FEED_TRY returns the first error to the caller, else declares the named variable with the
  // value. The numbers in the field calls below are positions in the array form and must follow
  // the order of MetaArchive's members.
  FEED_TRY(r, record(value, "MetaArchive", 3));
  MetaArchive a;
  FEED_TRY(type, text_field(r, "type", 0, false));
  FEED_TRY(url, text_field(r, "url", 1, false));
  FEED_TRY(sha, optional_text_field(r, "sha256", 2));
  a.type = std::move(type);
  a.url = std::move(url);
  a.sha256 = std::move(sha);
  return a;
}

std::expected<MetaDownload, FeedError> read_download(const Json& value) {
  FEED_TRY(r, record(value, "MetaDownload", 4));
  MetaDownload d;
  FEED_TRY(arch, text_field(r, "arch", 0, false));
  FEED_TRY(distro, text_field(r, "distro", 1, false));
  FEED_TRY(shared, optional_text_field(r, "sharedOpenssl", 2));
  d.arch = std::move(arch);
  d.distro = std::move(distro);
  d.shared_openssl = std::move(shared);
  const Json* archive = r.field("archive", 3);
  if (archive != nullptr && !archive->is_null()) {
    FEED_TRY(a, read_archive(*archive));
    d.archive = std::move(a);
  }
  return d;
}

std::expected<MetaVersion, FeedError> read_version(const Json& value) {
  FEED_TRY(r, record(value, "MetaVersion", 2));
  MetaVersion v;
  // Required, but any string will do: its form is checked only when a build is selected.
  FEED_TRY(version, text_field(r, "version", 0, true));
  v.version = std::move(version);
  FEED_TRY(downloads, array_field(r, "downloads", 1, false));
  if (downloads != nullptr) {
    for (const auto& item : *downloads) {
      FEED_TRY(d, read_download(item));
      v.downloads.push_back(std::move(d));
    }
  }
  return v;
}

#undef FEED_TRY

}  // namespace

std::expected<Metadata, std::string> parse_metadata(std::string_view bytes) {
  auto parsed = parse_json_unique_keys(bytes);
  if (!parsed) {
    std::string message = parsed.error().detail().value_or(parsed.error().code());
    // The parser's syntax errors name their place; a repeated key is
    // placed here.
    if (message.starts_with("duplicate field")) {
      if (auto at = scan_values(bytes).repeated_key) message += line_and_column(bytes, *at);
    }
    return std::unexpected(std::move(message));
  }
  const Json& root = *parsed;
  // The errors point into root, so they are turned into text below while the parsed document is
  // still alive.
  auto read = [&]() -> std::expected<Metadata, FeedError> {
    auto r = record(root, "Metadata", 1);
    if (!r) return Unexpected(std::move(r).error());
    auto versions = array_field(*r, "versions", 0, true);
    if (!versions) return Unexpected(std::move(versions).error());
    Metadata metadata;
    // The double dereference holds because the list was asked for as required, so its pointer is
    // not null.
    for (const auto& item : **versions) {
      auto version = read_version(item);
      if (!version) return Unexpected(std::move(version).error());
      metadata.versions.push_back(std::move(*version));
    }
    return metadata;
  };
  auto metadata = read();
  if (!metadata) return std::unexpected(placed(bytes, root, metadata.error()));
  return std::move(*metadata);
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = text.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // Digits alone can still overflow: 18446744073709551616 is out of range for 64 bits and gives
    // none.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<MongoshBuild> select_mongosh_build(const Metadata& metadata, std::string_view os, std::string_view arch) {
  std::string sought_arch = arch == "aarch64" ? std::string("arm64") : std::string(arch);
  std::string_view distro;
  std::string_view type;
  bool tgz = false;
  if (os == "windows") {
    distro = "win32";
    // The machine's own arch is ignored on Windows: x86_64 is looked for whatever was passed.
    sought_arch = "x86_64";
    type = "zip";
  } else if (os == "macos") {
    distro = "darwin";
    type = "zip";
  } else if (os == "linux") {
    distro = "linux";
    type = "tgz";
    tgz = true;
  } else {
    return std::nullopt;
  }

  const MetaVersion* best_version = nullptr;
  const MetaDownload* best_download = nullptr;
  VersionTriple best{};
  for (const auto& version : metadata.versions) {
    auto triple = parse_version_triple(version.version);
    if (!triple) continue;
    const MetaDownload* fit = nullptr;
    for (const auto& download : version.downloads) {
      if (!download.archive) continue;
      if (download.distro != distro || download.arch != sought_arch || download.archive->type != type) continue;
      // The presence of the field counts, not its text: even an empty shared_openssl rules the
      // build out.
      if (download.archive->url.empty() || download.shared_openssl) continue;
      fit = &download;
      break;
    }
    // A newer version without a fitting download is passed over, so an older one can win.
    if (fit == nullptr) continue;
    // Triples compare part by part as numbers: 2.10.0 beats 2.9.5, which a comparison of the texts
    // would put the other way round.
    if (best_version == nullptr || *triple >= best) {
      best = *triple;
      best_version = &version;
      best_download = fit;
    }
  }
  if (best_version == nullptr) return std::nullopt;
  // Copies the strings, so the result does not depend on the metadata's lifetime.
  return MongoshBuild{best_version->version, best_download->archive->url, best_download->archive->sha256, tgz};
}

}  // namespace mg::terminal
