#include "query/text_to_bson.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "query/parser_internal.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"
#include "query/to_bson.hpp"

namespace mg::query {

namespace {

using detail::at;
using detail::at_end;
using detail::Cursor;

// Reads values at the cursor into BSON, counting nesting as the tree parser
// does; false at the first thing that only the tree may read.
class Writer {
 public:
  explicit Writer(Cursor& cur) : cur_(cur) {}

  // The value at the cursor as `key` of `out`.
  bool value(std::string_view key, bson_t* out) {
    // A stopped parse is left to the tree parser, which says so.
    if (cur_.stopped()) return false;
    cur_.skip_blanks();
    if (cur_.at_end()) return false;
    const char32_t c = cur_.peek();
    if (c == '"' || c == '\'') {
      if (auto written = plain_string(key, out)) return *written;
    }
    if (c == '[') return array(key, out);
    if (c == '{' && !detail::spells_one_value(cur_)) return object(key, out);
    auto read = detail::parse_value_at(cur_);
    if (!read) return false;
    normalize_extended_json(*read);
    return static_cast<bool>(append_value(key, *read, out));
  }

  // The members of the object at the cursor, written into `out`. With
  // `new_id`, a new ObjectId "_id" is written first, as an insert adds it to
  // a document that has none; a document that has one stops the read
  // (id_met()), to be read again without.
  bool members(bson_t* out, bool new_id = false, IdWriter* id = nullptr) {
    if (++cur_.depth > detail::kMaxDepth) return false;
    const int depth = cur_.depth;
    cur_.advance();  // "{"
    if (new_id) {
      bson_oid_t oid;
      bson_oid_init(&oid, nullptr);
      if (!BSON_APPEND_OID(out, "_id", &oid)) return false;
    }
    for (;;) {
      cur_.skip_blanks();
      if (cur_.at_end()) return false;
      if (cur_.peek() == '}') {
        cur_.advance();
        break;
      }
      auto key = detail::parse_key(cur_);
      if (!key || key->find('\0') != std::string::npos || !detail::expect_char(cur_, ':')) return false;
      if (cur_.depth == depth && *key == "_id") {
        if (new_id) {
          id_met_ = true;
          return false;
        }
        if (id != nullptr) {
          if (!own_id(*id, out) || !next_or_end('}')) return false;
          if (ended_) break;
          continue;
        }
      }
      if (!value(*key, out) || !next_or_end('}')) return false;
      if (ended_) break;
    }
    --cur_.depth;
    if (id != nullptr && !id_written_ && !id->write(nullptr, out)) return false;
    return !repeats_a_key(out);
  }

  // After a value: a comma, or `close` (then ended_).
  bool next_or_end(char32_t close) { return detail::next_or_end(cur_, close, ended_); }
  bool ended() const { return ended_; }
  bool id_met() { return std::exchange(id_met_, false); }

 private:
  // A string without escapes, written from the text where it lies rather
  // than copied out first (a long one would be held three times); none when
  // it has escapes or bytes that are not UTF-8, which the string reader
  // reads.
  std::optional<bool> plain_string(std::string_view key, bson_t* out) {
    const char quote = cur_.byte_at(cur_.pos());
    const std::size_t begin = cur_.pos() + 1;
    std::size_t end = begin;
    while (end < cur_.size() && cur_.byte_at(end) != quote && cur_.byte_at(end) != '\\') ++end;
    if (end == cur_.size() || cur_.byte_at(end) != quote) return std::nullopt;
    const std::string_view run = cur_.slice(begin, end);
    if (run.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !well_formed(run)) {
      return std::nullopt;
    }
    cur_.set_pos(end + 1);
    return bson_append_utf8(out, key.data(), static_cast<int>(key.size()), run.data(), static_cast<int>(run.size()));
  }

  // The document's own "_id", read aside and handed to `id` to write.
  bool own_id(IdWriter& id, bson_t* out) {
    bson::Document typed;
    if (!value("_id", typed.mutable_get())) return false;
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &typed.get(), "_id")) return false;
    id_written_ = true;
    return id.write(bson_iter_value(&it), out);
  }

  static bool well_formed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
        continue;
      }
      const text::Scalar c = text::decode_at(bytes, i);
      if (c.value == 0xFFFD && c.length == 1) return false;
      i += c.length;
    }
    return true;
  }

  bool object(std::string_view key, bson_t* out) {
    bson_t child;
    if (!bson_append_document_begin(out, key.data(), static_cast<int>(key.size()), &child)) return false;
    const bool read = members(&child);
    return bson_append_document_end(out, &child) && read;
  }

  bool array(std::string_view key, bson_t* out) {
    bson_t child;
    if (!bson_append_array_begin(out, key.data(), static_cast<int>(key.size()), &child)) return false;
    const bool read = items(&child);
    return bson_append_array_end(out, &child) && read;
  }

  bool items(bson_t* out) {
    if (++cur_.depth > detail::kMaxDepth) return false;
    cur_.advance();  // "["
    std::array<char, 16> digits{};
    for (std::uint32_t index = 0;; ++index) {
      cur_.skip_blanks();
      if (!cur_.at_end() && cur_.peek() == ']') {
        cur_.advance();
        break;
      }
      const char* key = nullptr;
      const std::size_t length = bson_uint32_to_string(index, &key, digits.data(), digits.size());
      if (!value(std::string_view(key, length), out) || !next_or_end(']')) return false;
      if (ended_) break;
    }
    --cur_.depth;
    return true;
  }

  // A key that the object holds twice: the tree keeps the later value in
  // the earlier place, which BSON written as it is read cannot.
  bool repeats_a_key(const bson_t* object) {
    keys_.clear();
    bson_iter_t it;
    if (!bson_iter_init(&it, object)) return true;
    while (bson_iter_next(&it)) keys_.emplace_back(bson_iter_key(&it), bson_iter_key_len(&it));
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  Cursor& cur_;
  bool ended_ = false;
  bool id_met_ = false;
  bool id_written_ = false;
  std::vector<std::string_view> keys_;
};

// The document at the cursor (on its "{"), unless it may spell one value;
// with `new_id` as members() writes it, read again without when the
// document has an "_id" of its own.
std::optional<bson::Document> document_at(Cursor& cur, Writer& writer, bool new_id) {
  if (detail::spells_one_value(cur)) return std::nullopt;
  const std::size_t start = cur.pos();
  const int depth = cur.depth;
  bson::Document doc;
  if (writer.members(doc.mutable_get(), new_id)) return doc;
  if (!writer.id_met()) return std::nullopt;
  cur.set_pos(start);
  cur.depth = depth;
  bson::Document own_id;
  if (!writer.members(own_id.mutable_get())) return std::nullopt;
  return own_id;
}

}  // namespace

std::optional<std::vector<bson::Document>> shell_documents_bson(std::string_view text, bool new_id) {
  Cursor cur(text);
  Writer writer(cur);
  std::vector<bson::Document> docs;
  if (at(cur, '{')) {
    auto doc = document_at(cur, writer, new_id);
    if (!doc || !at_end(cur)) return std::nullopt;
    docs.push_back(std::move(*doc));
    return docs;
  }
  if (!at(cur, '[')) return std::nullopt;
  if (++cur.depth > detail::kMaxDepth) return std::nullopt;
  cur.advance();
  for (;;) {
    if (at(cur, ']')) {
      cur.advance();
      break;
    }
    if (!at(cur, '{')) return std::nullopt;
    auto doc = document_at(cur, writer, new_id);
    if (!doc || !writer.next_or_end(']')) return std::nullopt;
    docs.push_back(std::move(*doc));
    if (writer.ended()) break;
  }
  if (!at_end(cur)) return std::nullopt;
  return docs;
}

std::optional<bson::Document> shell_object_bson(std::string_view text, IdWriter* id) {
  Cursor cur(text);
  Writer writer(cur);
  if (!at(cur, '{') || detail::spells_one_value(cur)) return std::nullopt;
  bson::Document doc;
  if (!writer.members(doc.mutable_get(), /*new_id=*/false, id) || !at_end(cur)) return std::nullopt;
  return doc;
}

}  // namespace mg::query
