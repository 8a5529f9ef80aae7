/*
 * Walks BSON depth first and reports it to a Sink as nested begin, key, value and end calls.
 * container() loops over the elements and element() picks the form by type, calling container()
 * again for documents, arrays and code scopes. Types with no plain JSON form become small wrapper
 * objects such as {"$oid": ...}; the mode changes only how numbers and dates are written.
 * Malformed or too deep input leaves by exception in mid-output, so what a sink holds is complete
 * only after a normal return.
 */
#pragma once
// The one walk from BSON to Extended JSON, shared by the writer that builds
// nlohmann values and the writer that appends text, so that both give the
// same result by construction. Internal to the bson folder.
//
// A Sink receives: begin_object(), end_object(), begin_array(), end_array(),
// key(string_view), string(string_view), int64(std::int64_t),
// uint64(std::uint64_t), number(double), boolean(bool), null(). Texts come
// from the document as stored; the sink repairs bad UTF-8.

#include <bson/bson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "bson/errors.hpp"
#include "bson/extended_json.hpp"
#include "bson/scalar_text.hpp"
#include "core/codec.hpp"

namespace mg::bson::detail {

[[noreturn]] void throw_too_deep();
[[noreturn]] void throw_malformed(std::uint32_t offset);

template <class Sink>
class JsonWalk {
 public:
  JsonWalk(Sink& sink, JsonMode mode) : sink_(sink), canonical_(mode == JsonMode::canonical) {}

  // Writes the elements `it` will visit (freshly initialised, not yet
  // advanced) as an object or an array; `depth` counts this container.
  void container(bson_iter_t& it, bool array, std::size_t depth) {
    // Tested before the sink is touched. This bounds the recursion between container() and
    // element(), and so the stack that a deeply nested document can use.
    if (depth > kMaxDepth) throw_too_deep();
    array ? sink_.begin_array() : sink_.begin_object();
    while (bson_iter_next(&it)) {
      // BSON stores array positions as keys "0", "1" and so on. They are dropped, and the stored
      // order alone gives the order in the JSON array.
      if (!array) sink_.key(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)));
      element(it, depth);
    }
    // bson_iter_next returns false both at the end and on corrupt data; err_off tells the two
    // apart. Without this test a damaged document would come out as a shorter, valid-looking one.
    if (it.err_off != 0) throw_malformed(it.err_off);
    array ? sink_.end_array() : sink_.end_object();
  }

  // Writes the value of the element `it` stands on; `depth` is that of the
  // container holding it.
  void element(const bson_iter_t& it, std::size_t depth) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_DOUBLE:
        double_value(bson_iter_double(&it));
        break;
      case BSON_TYPE_UTF8: {
        std::uint32_t len = 0;
        const char* s = bson_iter_utf8(&it, &len);
        sink_.string(std::string_view(s, len));
        break;
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (!bson_iter_recurse(&it, &child)) throw_malformed(it.off);
        container(child, bson_iter_type(&it) == BSON_TYPE_ARRAY, depth + 1);
        break;
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype = BSON_SUBTYPE_BINARY;
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_binary(&it, &subtype, &len, &data);
        scratch_.clear();
        codec::append_base64(scratch_, std::span(data, len));
        // One byte, written as exactly two hex digits: subtype 4 gives "04".
        const auto st = static_cast<unsigned>(subtype) & 0xFF;
        const char hex[2] = {codec::hex_digit(st >> 4), codec::hex_digit(st)};
        sink_.begin_object();
        sink_.key("$binary");
        sink_.begin_object();
        sink_.key("base64");
        sink_.string(scratch_);
        sink_.key("subType");
        sink_.string(std::string_view(hex, 2));
        sink_.end_object();
        sink_.end_object();
        break;
      }
      case BSON_TYPE_UNDEFINED:
        sink_.begin_object();
        sink_.key("$undefined");
        sink_.boolean(true);
        sink_.end_object();
        break;
      case BSON_TYPE_OID: {
        // Room for 24 hex digits and the terminating zero, which the view below leaves out.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&it), hex);
        wrapped_string("$oid", std::string_view(hex, 24));
        break;
      }
      case BSON_TYPE_BOOL:
        sink_.boolean(bson_iter_bool(&it));
        break;
      case BSON_TYPE_DATE_TIME:
        date_value(bson_iter_date_time(&it));
        break;
      case BSON_TYPE_NULL:
        sink_.null();
        break;
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&it, &options);
        sink_.begin_object();
        sink_.key("$regularExpression");
        sink_.begin_object();
        sink_.key("pattern");
        // A string_view must not be built from a null pointer, so a missing pattern or missing
        // options become empty text.
        sink_.string(pattern ? pattern : "");
        sink_.key("options");
        sink_.string(options ? options : "");
        sink_.end_object();
        sink_.end_object();
        break;
      }
      case BSON_TYPE_DBPOINTER: {
        std::uint32_t len = 0;
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(&it, &len, &collection, &oid);
        // With no id the view has length 0 and "$oid" is written as an empty string, which keeps
        // the shape of the object the same.
        char hex[25] = {};
        if (oid) bson_oid_to_string(oid, hex);
        sink_.begin_object();
        sink_.key("$dbPointer");
        sink_.begin_object();
        sink_.key("$ref");
        sink_.string(std::string_view(collection ? collection : "", collection ? len : 0));
        sink_.key("$id");
        wrapped_string("$oid", std::string_view(hex, oid ? 24 : 0));
        sink_.end_object();
        sink_.end_object();
        break;
      }
      case BSON_TYPE_CODE: {
        std::uint32_t len = 0;
        const char* code = bson_iter_code(&it, &len);
        wrapped_string("$code", std::string_view(code, len));
        break;
      }
      case BSON_TYPE_SYMBOL: {
        std::uint32_t len = 0;
        const char* symbol = bson_iter_symbol(&it, &len);
        wrapped_string("$symbol", std::string_view(symbol, len));
        break;
      }
      case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t len = 0, scope_len = 0;
        const std::uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(&it, &len, &scope_len, &scope);
        bson_iter_t child;
        // Tested before begin_object, so a bad scope header throws before this element has written
        // anything. The scope counts as one level deeper; the wrapper object around it does not
        // count.
        if (scope == nullptr || !bson_iter_init_from_data(&child, scope, scope_len)) throw_malformed(it.off);
        sink_.begin_object();
        sink_.key("$code");
        sink_.string(std::string_view(code, len));
        sink_.key("$scope");
        container(child, false, depth + 1);
        sink_.end_object();
        break;
      }
      case BSON_TYPE_INT32:
        // Canonical mode keeps the BSON type: 5 becomes {"$numberInt":"5"}, and a 64-bit 5 gets
        // "$numberLong". Relaxed mode writes plain 5 for both, so the width is lost.
        if (canonical_) {
          wrapped_integer("$numberInt", bson_iter_int32(&it));
        } else {
          sink_.int64(bson_iter_int32(&it));
        }
        break;
      case BSON_TYPE_TIMESTAMP: {
        // Both halves are unsigned 32-bit values. They go out through uint64 so that one above
        // 2147483647 does not turn negative.
        std::uint32_t t = 0, i = 0;
        bson_iter_timestamp(&it, &t, &i);
        sink_.begin_object();
        sink_.key("$timestamp");
        sink_.begin_object();
        sink_.key("t");
        sink_.uint64(t);
        sink_.key("i");
        sink_.uint64(i);
        sink_.end_object();
        sink_.end_object();
        break;
      }
      case BSON_TYPE_INT64:
        if (canonical_) {
          wrapped_integer("$numberLong", bson_iter_int64(&it));
        } else {
          sink_.int64(bson_iter_int64(&it));
        }
        break;
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t dec;
        bson_iter_decimal128(&it, &dec);
        char text[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&dec, text);
        wrapped_string("$numberDecimal", text);
        break;
      }
      case BSON_TYPE_MAXKEY:
        wrapped_one("$maxKey");
        break;
      case BSON_TYPE_MINKEY:
        wrapped_one("$minKey");
        break;
      // The end marker is not a value, so it is refused here together with type codes this switch
      // does not know.
      case BSON_TYPE_EOD:
      default:
        throw_malformed(it.off);
    }
  }

 private:
  void double_value(double d) {
    // JSON has no number for NaN or the infinities, so these are wrapped as text even in relaxed
    // mode.
    if (!canonical_ && std::isfinite(d)) {
      sink_.number(d);
      return;
    }
    scratch_.clear();
    append_double_text(scratch_, d);
    wrapped_string("$numberDouble", scratch_);
  }

  void date_value(std::int64_t ms) {
    if (!canonical_) {
      // Relaxed text exists only for a limited range of dates. Outside it relaxed mode uses the
      // canonical form too: -1 gives {"$date":{"$numberLong":"-1"}}.
      if (auto text = relaxed_date_text(ms)) {
        wrapped_string("$date", *text);
        return;
      }
    }
    sink_.begin_object();
    sink_.key("$date");
    wrapped_integer("$numberLong", ms);
    sink_.end_object();
  }

  void wrapped_string(std::string_view key, std::string_view text) {
    sink_.begin_object();
    sink_.key(key);
    sink_.string(text);
    sink_.end_object();
  }

  // The digits go out as a string, since a JSON reader that keeps numbers as doubles would lose
  // precision above 2^53.
  void wrapped_integer(std::string_view key, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    wrapped_string(key, std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void wrapped_one(std::string_view key) {
    sink_.begin_object();
    sink_.key(key);
    sink_.int64(1);
    sink_.end_object();
  }

  // Held by reference, so the sink must outlive the walk.
  Sink& sink_;
  bool canonical_;
  // Reused for base64 and double text to save allocations. The next such value overwrites it, so a
  // sink must copy or write out the text before string() returns.
  std::string scratch_;
};

}  // namespace mg::bson::detail
