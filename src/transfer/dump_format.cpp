/*
 * Turns collection names into file names and listCollections entries into metadata documents, and
 * sorts those entries for a dump. The functions keep no state and read entries through find_field,
 * which treats a missing field and unreadable BSON alike. A name or type that is not text counts
 * as absent, and the callers choose the fallback.
 */
#include "transfer/dump_format.hpp"

#include <bson/bson.h>

#include <openssl/sha.h>

#include <algorithm>
#include <span>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/codec.hpp"

namespace mg::transfer {
namespace {

std::optional<std::string> text_of(bson::DocumentView doc, std::string_view key) {
  bson_iter_t it;
  if (!find_field(doc, key, it) || bson_iter_type(&it) != BSON_TYPE_UTF8) return std::nullopt;
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string(s, len);
}

}  // namespace

// The iterator points into the bytes of doc and not into the local view, so out stays usable after
// the return for as long as those bytes live. False means a missing key or bytes that are not a
// BSON document.
bool find_field(bson::DocumentView doc, std::string_view key, bson_iter_t& out) {
  bson_t view;
  if (!bson_init_static(&view, doc.data(), doc.size()) || !bson_iter_init(&out, &view)) return false;
  return bson_iter_find_w_len(&out, key.data(), static_cast<int>(key.size()));
}

std::string escape_dump_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"':
      case '%':
      case '*':
      case '+':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|': {
        // '/' is 0x2f and becomes %2f. '%' is escaped as well, so a name that already holds "%2f"
        // becomes "%252f" and decodes back to itself.
        auto b = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(codec::hex_digit(b >> 4));
        out.push_back(codec::hex_digit(b));
        break;
      }
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string dump_file_base(std::string_view name) {
  std::string escaped = escape_dump_file_name(name);
  if (escaped.size() <= kMaxDumpFileBase) return escaped;
  // The hash is taken over the unescaped name. The result has 208 + 3 + 27 = 238 bytes, exactly
  // kMaxDumpFileBase, and is_hashed_base in dump_reader.cpp relies on that length.
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  static constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string hash;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : digest) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      hash.push_back(kBase64Url[(bits >> held) & 0x3F]);
    }
  }
  // 20 bytes are 160 bits: 26 full groups of six and 4 bits over, which two zero bits fill up to a
  // 27th character.
  if (held > 0) hash.push_back(kBase64Url[(bits << (6 - held)) & 0x3F]);
  escaped.resize(kHashedBasePrefix);
  return escaped + "%24" + hash;
}

std::optional<std::string> entry_name(bson::DocumentView entry) { return text_of(entry, "name"); }
std::optional<std::string> entry_type(bson::DocumentView entry) { return text_of(entry, "type"); }

bson::Document build_metadata(bson::DocumentView entry, const std::vector<bson::Document>& indexes) {
  bson::Document out;
  bson_t* doc = out.mutable_get();
  bson_iter_t options;
  if (find_field(entry, "options", options) && bson_iter_type(&options) == BSON_TYPE_DOCUMENT) {
    // Empty options are left out of the metadata altogether.
    if (auto child = bson::child_of(options); child && !child->empty()) {
      bson_t sub;
      if (bson_init_static(&sub, child->data(), child->size())) BSON_APPEND_DOCUMENT(doc, "options", &sub);
    }
  }
  bson_t array;
  // Until bson_append_array_end nothing may be appended to doc itself, because the array is being
  // written into its buffer.
  BSON_APPEND_ARRAY_BEGIN(doc, "indexes", &array);
  char key_buf[16];
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const char* key = nullptr;
    std::size_t key_len = bson_uint32_to_string(static_cast<std::uint32_t>(i), &key, key_buf, sizeof key_buf);
    bson_append_document(&array, key, static_cast<int>(key_len), &indexes[i].get());
  }
  bson_append_array_end(doc, &array);
  bson_iter_t info;
  if (find_field(entry, "info", info) && bson_iter_type(&info) == BSON_TYPE_DOCUMENT) {
    bson_iter_t uuid;
    if (auto info_doc = bson::child_of(info);
        info_doc && find_field(*info_doc, "uuid", uuid) && bson_iter_type(&uuid) == BSON_TYPE_BINARY) {
      {
        bson_subtype_t subtype;
        std::uint32_t len = 0;
        const std::uint8_t* bytes = nullptr;
        bson_iter_binary(&uuid, &subtype, &len, &bytes);
        std::string hex = codec::hex_text(std::span(bytes, len));
        BSON_APPEND_UTF8(doc, "uuid", hex.c_str());
      }
    }
  }
  std::string name = entry_name(entry).value_or("");
  bson_append_utf8(doc, "collectionName", -1, name.data(), static_cast<int>(name.size()));
  // Any type but "view", such as "timeseries" or a missing one, is written as "collection".
  BSON_APPEND_UTF8(doc, "type", entry_type(entry) == "view" ? "view" : "collection");
  return out;
}

std::string metadata_json_text(bson::DocumentView metadata) {
  return bson::to_json_text(metadata, bson::JsonMode::canonical);
}

DumpOrderKey dump_order_key(bson::DocumentView entry) {
  // false sorts before true, so a collection "z" comes before a view "a"; a missing name counts as
  // empty.
  return DumpOrderKey{entry_type(entry) == "view", entry_name(entry).value_or("")};
}

bool dump_order_less(bson::DocumentView a, bson::DocumentView b) { return dump_order_key(a) < dump_order_key(b); }

void sort_dump_entries(std::vector<bson::Document>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const bson::Document& a, const bson::Document& b) { return dump_order_less(a, b); });
}

}  // namespace mg::transfer
