/*
 * Gives BSON type codes their display names and supplies the low-level steps for reading and
 * writing single elements. Reading goes through libbson iterators: a range walks a document's
 * elements, lookup by key is a scan over that range, and a nested document or array is opened as a
 * view of its own. Writing covers regular expressions alone, whose bytes are assembled by hand so
 * that the options stay as given.
 */
#include <bson/bson.h>

#include <cstring>
#include <string>

#include "bson/elements.hpp"
#include "bson/errors.hpp"

namespace mg::bson {

// Both code types map to "JavaScript", so a name cannot always be turned back into one type. There
// is no default case, which lets compiler warnings point at an enum value left out; a code outside
// the enum ends at "Unknown".
std::string_view bson_type_name(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
      return "Double";
    case BSON_TYPE_UTF8:
      return "String";
    case BSON_TYPE_DOCUMENT:
      return "Document";
    case BSON_TYPE_ARRAY:
      return "Array";
    case BSON_TYPE_BINARY:
      return "Binary";
    case BSON_TYPE_UNDEFINED:
      return "Undefined";
    case BSON_TYPE_OID:
      return "ObjectId";
    case BSON_TYPE_BOOL:
      return "Boolean";
    case BSON_TYPE_DATE_TIME:
      return "Date";
    case BSON_TYPE_NULL:
      return "Null";
    case BSON_TYPE_REGEX:
      return "RegExp";
    case BSON_TYPE_DBPOINTER:
      return "DBPointer";
    case BSON_TYPE_CODE:
    case BSON_TYPE_CODEWSCOPE:
      return "JavaScript";
    case BSON_TYPE_SYMBOL:
      return "Symbol";
    case BSON_TYPE_INT32:
      return "Int32";
    case BSON_TYPE_TIMESTAMP:
      return "Timestamp";
    case BSON_TYPE_INT64:
      return "Int64";
    case BSON_TYPE_DECIMAL128:
      return "Decimal128";
    case BSON_TYPE_MAXKEY:
      return "MaxKey";
    case BSON_TYPE_MINKEY:
      return "MinKey";
    case BSON_TYPE_EOD:
      break;
  }
  return "Unknown";
}

// The iterator returned already stands on the first element, so an empty document is done at once.
// When libbson rejects the bytes, done_ keeps its initial value.
ElementRange::Iterator ElementRange::begin() const {
  Iterator it;
  if (bson_iter_init_from_data(&it.it_, doc_.data(), doc_.size())) it.done_ = !bson_iter_next(&it.it_);
  return it;
}

// libbson returns a pointer into the buffer being iterated, not a copy, so that buffer has to stay
// alive and unchanged while the bytes are in use. Any other element type gives nullopt.
std::optional<DocumentView> child_of(const bson_iter_t& it) {
  if (!BSON_ITER_HOLDS_DOCUMENT(&it) && !BSON_ITER_HOLDS_ARRAY(&it)) return std::nullopt;
  std::uint32_t len = 0;
  const std::uint8_t* data = nullptr;
  if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
    bson_iter_document(&it, &len, &data);
  } else {
    bson_iter_array(&it, &len, &data);
  }
  if (data == nullptr) return std::nullopt;
  return DocumentView::unchecked(data, len);
}

// Linear scan in document order; with duplicate keys the first one wins. The iterator returned
// still points into the bytes of `doc`.
std::optional<bson_iter_t> find(DocumentView doc, std::string_view key) {
  for (const bson_iter_t& it : elements(doc)) {
    if (key_of(it) == key) return it;
  }
  return std::nullopt;
}

// Key, pattern and options are stored as NUL-terminated strings, so an inner NUL would end one
// early and shift what follows. These checks run before `doc` is touched.
Status append_regex_verbatim(bson_t& doc, std::string_view key, std::string_view pattern, std::string_view options) {
  if (key.find('\0') != std::string_view::npos) return fail(app_error_from_object_id("key contains a NUL character"));
  if (pattern.find('\0') != std::string_view::npos) {
    return fail(app_error_from_object_id("regular expression pattern contains a NUL character"));
  }
  if (options.find('\0') != std::string_view::npos) {
    return fail(app_error_from_object_id("regular expression options contain a NUL character"));
  }
  // libbson's own regex append sorts and filters the options, so the element
  // is built by hand as a one-element document and concatenated:
  // length, 0x0B, key, NUL, pattern, NUL, options, NUL, terminator.
  const std::size_t total = 4 + 1 + key.size() + 1 + pattern.size() + 1 + options.size() + 1 + 1;
  // A BSON length is a signed 32-bit number. Key "r", pattern "ab" and options "i" give
  // 4+1+1+1+2+1+1+1+1 = 13 bytes.
  if (total > INT32_MAX) return fail(app_error_from_object_id("regular expression is too large"));
  std::string buf;
  buf.reserve(total);
  const auto len = static_cast<std::uint32_t>(total);
  // The length goes out low byte first whatever the host's byte order: 13 becomes 0D 00 00 00.
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  buf.push_back(static_cast<char>(BSON_TYPE_REGEX));
  buf.append(key).push_back('\0');
  buf.append(pattern).push_back('\0');
  buf.append(options).push_back('\0');
  buf.push_back('\0');
  bson_t element;
  // The static bson_t only borrows `buf`; bson_concat copies the element into `doc`, so `buf` may
  // go when the function returns.
  if (!bson_init_static(&element, reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size()) ||
      !bson_concat(&doc, &element)) {
    return fail(app_error_from_object_id("regular expression does not fit in the document"));
  }
  return {};
}

}  // namespace mg::bson
