/*
 * Turns the parser's value tree into BSON by recursion: append_members hands each member to
 * append_value, which appends scalars directly and opens a child document or array for containers,
 * going down again. An error found deep in the tree travels up as a Status, and each level closes
 * its child before passing it on. The releasing pair walks the same way but empties the tree as it
 * goes, so the caller's values are consumed. Nothing is rolled back on failure, and to_bson is the
 * entry that hands out a document only when the whole walk succeeded.
 */
#include "query/to_bson.hpp"

#include <cstring>
#include <string>

#include "core/ascii.hpp"

namespace mg::query {

namespace {

// Spells each NUL in `key` as the two characters \0, so the message shows where it sits and is not
// cut short if it is later handled as a C string.
AppError nul_error(std::string_view what, std::string_view key) {
  std::string printable;
  for (char c : key) printable += c == '\0' ? std::string("\\0") : std::string(1, c);
  return AppError("mongo").with_detail(std::string(what) + " contains a NUL character: \"" + printable + "\"");
}

int key_length(std::string_view key) { return static_cast<int>(key.size()); }

// libbson's own regex append sorts the options and drops letters it does
// not know; the element is written by hand so the options stay as given.
bool append_regex_verbatim(bson_t* out, std::string_view key, const Regex& re) {
  // Builds a whole one-element document: four bytes kept for the length, the type byte, key,
  // pattern and options each ended by a NUL, then the document's closing zero. Key "a", pattern
  // "x" and options "i" give 4 + 1 + 2 + 2 + 2 + 1 = 12 bytes. A NUL inside any of the three would
  // shift the fields after it, so append_value rejects those first.
  std::string raw(4, '\0');
  raw.push_back(static_cast<char>(BSON_TYPE_REGEX));
  raw.append(key);
  raw.push_back('\0');
  raw.append(re.pattern);
  raw.push_back('\0');
  raw.append(re.options);
  raw.push_back('\0');
  raw.push_back('\0');
  // The length counts itself and the closing zero, and BSON stores it little-endian whatever the
  // host's byte order.
  auto len = static_cast<std::uint32_t>(raw.size());
  std::uint32_t le = BSON_UINT32_TO_LE(len);
  std::memcpy(raw.data(), &le, 4);
  bson_t element;
  // `element` only borrows the bytes of `raw`, so `raw` must stay alive and unchanged until
  // bson_concat has copied the element into `out`.
  if (!bson_init_static(&element, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())) return false;
  return bson_concat(out, &element);
}

}  // namespace

Status append_value(std::string_view key, const Value& v, bson_t* out) {
  // BSON ends a key at its first NUL, so this check comes before anything is written; being here,
  // it covers nested keys too.
  if (has_nul(key)) return fail(nul_error("key", key));
  const char* k = key.data();
  const int kl = key_length(key);
  bool ok = true;
  switch (v.kind()) {
    case Kind::Double:
      ok = bson_append_double(out, k, kl, v.as_double());
      break;
    case Kind::String:
      ok = bson_append_utf8(out, k, kl, v.as_string().data(), static_cast<int>(v.as_string().size()));
      break;
    case Kind::Document: {
      bson_t child;
      if (!bson_append_document_begin(out, k, kl, &child))
        return fail(AppError("mongo").with_detail("document too large"));
      auto status = append_members(v.as_document(), &child);
      // The child is closed even when a member failed, because `out` may not be used while a child
      // is open on it. The member's own error is then preferred to the general one below.
      ok = bson_append_document_end(out, &child);
      if (!status) return status;
      break;
    }
    case Kind::Array: {
      bson_t child;
      if (!bson_append_array_begin(out, k, kl, &child))
        return fail(AppError("mongo").with_detail("document too large"));
      Status status;
      const Array& items = v.as_array();
      // BSON arrays are documents keyed "0", "1", "2" and so on, so the index becomes the key. The
      // loop stops at the first element that fails.
      for (std::size_t i = 0; i < items.size() && status; ++i) {
        status = append_value(std::to_string(i), items[i], &child);
      }
      ok = bson_append_array_end(out, &child);
      if (!status) return status;
      break;
    }
    case Kind::Binary: {
      const Binary& b = v.as_binary();
      ok = bson_append_binary(out, k, kl, static_cast<bson_subtype_t>(b.subtype), b.bytes.data(),
                              static_cast<std::uint32_t>(b.bytes.size()));
      break;
    }
    case Kind::Undefined:
      ok = bson_append_undefined(out, k, kl);
      break;
    case Kind::ObjectId: {
      bson_oid_t oid;
      std::memcpy(oid.bytes, v.as_object_id().bytes.data(), 12);
      ok = bson_append_oid(out, k, kl, &oid);
      break;
    }
    case Kind::Boolean:
      ok = bson_append_bool(out, k, kl, v.as_bool());
      break;
    case Kind::DateTime:
      ok = bson_append_date_time(out, k, kl, v.as_int64());
      break;
    case Kind::Null:
    // A DbPointer is written as a plain null, so its content does not reach the BSON.
    case Kind::DbPointer:
      ok = bson_append_null(out, k, kl);
      break;
    case Kind::Regex: {
      const Regex& re = v.as_regex();
      if (has_nul(re.pattern) || has_nul(re.options)) return fail(nul_error("regular expression", re.pattern));
      ok = append_regex_verbatim(out, key, re);
      break;
    }
    case Kind::JavaScript:
      // The code goes to libbson as a C string, which would end at an embedded NUL. Strings and
      // symbols are passed with a length and need no such check.
      if (has_nul(v.as_string())) return fail(nul_error("JavaScript code", v.as_string()));
      ok = bson_append_code(out, k, kl, std::string(v.as_string()).c_str());
      break;
    case Kind::Symbol:
      ok = bson_append_symbol(out, k, kl, v.as_string().data(), static_cast<int>(v.as_string().size()));
      break;
    case Kind::JavaScriptWithScope: {
      const CodeWithScope& cws = v.as_code_with_scope();
      if (has_nul(cws.code)) return fail(nul_error("JavaScript code", cws.code));
      // The scope is built as a separate document first, so a failure inside it leaves `out`
      // without a partial element.
      auto scope = to_bson(cws.scope);
      if (!scope) return fail(std::move(scope).error());
      ok = bson_append_code_with_scope(out, k, kl, cws.code.c_str(), &scope->get());
      break;
    }
    case Kind::Int32:
      ok = bson_append_int32(out, k, kl, v.as_int32());
      break;
    case Kind::Timestamp:
      ok = bson_append_timestamp(out, k, kl, v.as_timestamp().t, v.as_timestamp().i);
      break;
    case Kind::Int64:
      ok = bson_append_int64(out, k, kl, v.as_int64());
      break;
    case Kind::Decimal128: {
      bson_decimal128_t dec{v.as_decimal128().low, v.as_decimal128().high};
      ok = bson_append_decimal128(out, k, kl, &dec);
      break;
    }
    case Kind::MinKey:
      ok = bson_append_minkey(out, k, kl);
      break;
    case Kind::MaxKey:
      ok = bson_append_maxkey(out, k, kl);
      break;
  }
  if (!ok)
    return fail(AppError("mongo").with_detail("could not append the field \"" + std::string(key) + "\" to BSON"));
  return {};
}

// Members keep their order, and a key held twice is written twice, since nothing here looks for
// duplicates.
Status append_members(const Document& doc, bson_t* out) {
  for (const auto& [key, value] : doc) TRY(append_value(key, value, out));
  return {};
}

// Scalars go through append_value and are reset only after a successful write. Containers are
// recursed into, so at any moment just the branch being written exists in both forms. `key` must
// not point into `v`, as it is still read for the error message after `v` is reset.
Status append_value_releasing(std::string_view key, Value& v, bson_t* out) {
  const bool document = v.is(Kind::Document);
  if (!document && !v.is(Kind::Array)) {
    TRY(append_value(key, v, out));
    v = Value();
    return {};
  }
  if (has_nul(key)) return fail(nul_error("key", key));
  // libbson takes the key with its length: no NUL needed after it.
  const char* k = key.data();
  const int kl = key_length(key);
  bson_t child;
  const bool begun =
      document ? bson_append_document_begin(out, k, kl, &child) : bson_append_array_begin(out, k, kl, &child);
  if (!begun) return fail(AppError("mongo").with_detail("document too large"));
  Status status;
  if (document) {
    status = append_members_releasing(v.as_document(), &child);
  } else {
    Array& items = v.as_array();
    for (std::size_t i = 0; i < items.size() && status; ++i) {
      status = append_value_releasing(std::to_string(i), items[i], &child);
    }
  }
  const bool ok = document ? bson_append_document_end(out, &child) : bson_append_array_end(out, &child);
  // The container is dropped whether or not its members were written, so after a failure the tree
  // cannot be used for a second try.
  v = Value();
  if (!status) return status;
  if (!ok) {
    return fail(AppError("mongo").with_detail("could not append the field \"" + std::string(key) + "\" to BSON"));
  }
  return {};
}

Status append_members_releasing(Document& doc, bson_t* out) {
  for (auto& member : doc) TRY(append_value_releasing(member.first, member.second, out));
  // Reached only on success; it frees the keys and the nulls left in place of the values.
  doc = Document();
  return {};
}

Result<bson::Document> to_bson(const Document& doc) {
  bson::Document out;
  TRY(append_members(doc, out.mutable_get()));
  return out;
}

}  // namespace mg::query
