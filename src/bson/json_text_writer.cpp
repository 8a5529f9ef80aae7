// BSON straight to Extended JSON text, without building a JSON tree: the
// path of document lists sent to the interface. Its output must equal
// to_json(...).dump(), so numbers are formatted by nlohmann's own routine.

#include <bson/bson.h>

#include <charconv>
#include <string>

#include "core/json.hpp"

#include "bson/extended_json.hpp"
#include "bson/json_walk.hpp"

namespace mg::bson {

namespace {

// Turns the calls of the walk into text at the end of the caller's string. Both append_json_text
// overloads reduce their document to bytes and a length; append_document starts an iterator over
// them and lets JsonWalk drive a TextSink. The punctuation rests on one flag, comma_: values and
// closing brackets set it, opening brackets and keys clear it, and separate() reads it before the
// next item is written.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}

  void begin_object() {
    separate();
    out_.push_back('{');
    comma_ = false;
  }
  void begin_array() {
    separate();
    out_.push_back('[');
    comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    comma_ = true;
  }
  void end_array() {
    out_.push_back(']');
    comma_ = true;
  }
  // The comma belongs before the key, so the flag is cleared after the colon: in {"a":1,"b":2} the
  // value 1 sets it and key "b" writes the comma.
  void key(std::string_view k) {
    separate();
    text(k);
    out_.push_back(':');
    comma_ = false;
  }
  void string(std::string_view s) {
    separate();
    text(s);
    comma_ = true;
  }
  void int64(std::int64_t v) { integer(v); }
  void uint64(std::uint64_t v) { integer(v); }
  void number(double v) {
    separate();
    // The same shortest form nlohmann's dump writes for a finite double.
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(end - buf));
    comma_ = true;
  }
  void boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
    comma_ = true;
  }
  void null() {
    separate();
    out_ += "null";
    comma_ = true;
  }

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }

  template <class T>
  void integer(T v) {
    separate();
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and ec is not looked at.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(end - buf));
    comma_ = true;
  }

  void text(std::string_view s) { detail::append_json_string(out_, s); }

  std::string& out_;
  bool comma_ = false;
};

void append_document(std::string& out, const std::uint8_t* data, std::size_t size, JsonMode mode) {
  bson_iter_t it;
  if (!bson_iter_init_from_data(&it, data, size)) detail::throw_malformed(0);
  TextSink sink(out);
  detail::JsonWalk<TextSink> walk(sink, mode);
  // The top document counts as level 1. If the walk throws, the text written so far stays in
  // `out`.
  walk.container(it, false, 1);
}

}  // namespace

void append_json_text(std::string& out, const bson_t& doc, JsonMode mode) {
  append_document(out, bson_get_data(&doc), doc.len, mode);
}

void append_json_text(std::string& out, DocumentView doc, JsonMode mode) {
  append_document(out, doc.data(), doc.size(), mode);
}

std::string to_json_text(const bson_t& doc, JsonMode mode) {
  std::string out;
  // Only a first guess at the length; longer text still grows the string.
  out.reserve(std::size_t{doc.len} * 2);
  append_json_text(out, doc, mode);
  return out;
}

std::string to_json_text(DocumentView doc, JsonMode mode) {
  std::string out;
  out.reserve(doc.size() * 2);
  append_json_text(out, doc, mode);
  return out;
}

}  // namespace mg::bson
