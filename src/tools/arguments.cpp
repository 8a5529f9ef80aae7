#include "tools/arguments.hpp"

#include <bson/bson.h>

#include "ai/text.hpp"
#include "bson/extended_json.hpp"
#include "bson/value.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {

using Json = mg::Json;

const Json* tool_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  if (it == arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

std::int64_t tool_arg_int(const Json& arguments, std::string_view key, std::int64_t fallback, std::int64_t max) {
  std::int64_t value = fallback;
  if (const Json* member = tool_arg(arguments, key)) {
    if (member->is_number_integer() && !member->is_number_unsigned()) {
      value = member->get<std::int64_t>();
    } else if (member->is_number_unsigned() && member->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      value = static_cast<std::int64_t>(member->get<std::uint64_t>());
    }
  }
  if (value <= 0) return 1;
  return value < max ? value : max;
}

std::optional<double> tool_number_arg(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::optional<std::string> tool_arg_text(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  return member->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool tool_arg_true(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

namespace {

// Converting a huge argument takes a while: a stop is looked at every this
// many values, as the parser does.
constexpr std::size_t kValuesPerStopCheck = 4096;

// An object that may be the Extended JSON form of one value ({"$oid": ...},
// {"$regex": ...}) or holds operators: left to the reader whole.
bool holds_dollar_key(const Json& object) {
  for (const auto& [key, value] : object.items()) {
    if (key.starts_with('$')) return true;
  }
  return false;
}

// The conversion of one argument into BSON, ending soon after `cancel` or
// the token bound to the thread is cancelled. Documents and arrays
// are walked here, so that a stop reaches them value by value; everything
// else (a value's own form, an Extended JSON object such as {"$oid": ...})
// is converted by the readers the tools use, with their rules and errors.
// What the walk would read otherwise than they do (a key holding NUL, a
// nesting deeper than they accept) goes to them whole.
class StoppableConversion {
 public:
  explicit StoppableConversion(const CancelToken* cancel) : cancel_(cancel), bound_(ThreadCancel::current()) {}

  // done: converted (see failure()); stopped: the token was cancelled;
  // whole: to be read whole by the readers.
  enum class Outcome { done, stopped, whole };

  Outcome members(const query::Document& doc, bson_t* out) {
    for (const auto& [key, value] : doc) {
      if (auto o = query_value(key, value, out); o != Outcome::done || !failure_) return o;
    }
    return Outcome::done;
  }

  // The members of a JSON object that holds no "$" key at its top.
  Outcome members(const Json& object, bson_t* out, std::size_t depth) {
    for (const auto& [key, value] : object.items()) {
      if (auto o = json_value(key, value, out, depth); o != Outcome::done || !failure_) return o;
    }
    return Outcome::done;
  }

  Status failure() const { return failure_; }

 private:
  bool stop_due() {
    if (++values_ % kValuesPerStopCheck != 0) return false;
    return (cancel_ != nullptr && cancel_->is_cancelled()) || (bound_ != nullptr && bound_->is_cancelled());
  }

  Outcome query_value(std::string_view key, const query::Value& value, bson_t* out) {
    if (stop_due()) return Outcome::stopped;
    const bool document = value.is(query::Kind::Document);
    if (!document && !value.is(query::Kind::Array)) {
      failure_ = query::append_value(key, value, out);
      return Outcome::done;
    }
    if (key.find('\0') != std::string_view::npos) return Outcome::whole;
    bson_t child;
    const int length = static_cast<int>(key.size());
    // The key's length is given.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    if (!(document ? bson_append_document_begin(out, key.data(), length, &child)
                   : bson_append_array_begin(out, key.data(), length, &child))) {
      return Outcome::whole;
    }
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    Outcome o = Outcome::done;
    if (document) {
      o = members(value.as_document(), &child);
    } else {
      const auto& items = value.as_array();
      for (std::size_t i = 0; i < items.size() && o == Outcome::done && failure_; ++i) {
        o = query_value(std::to_string(i), items[i], &child);
      }
    }
    const bool ended = document ? bson_append_document_end(out, &child) : bson_append_array_end(out, &child);
    if (o == Outcome::done && !ended) return Outcome::whole;
    return o;
  }

  // `depth`: the nesting level of `out`, the argument's document being 1.
  Outcome json_value(std::string_view key, const Json& value, bson_t* out, std::size_t depth) {
    if (stop_due()) return Outcome::stopped;
    if (key.find('\0') != std::string_view::npos) return Outcome::whole;
    const bool walked = value.is_array() || (value.is_object() && !holds_dollar_key(value));
    if (!walked) {
      auto converted = bson::value_from_json(value);
      if (!converted) return Outcome::whole;
      failure_ = bson::append_value(*out, key, converted->get());
      return Outcome::done;
    }
    if (depth + 1 > bson::kMaxDepth) return Outcome::whole;
    bson_t child;
    const int length = static_cast<int>(key.size());
    // The key's length is given.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    if (!(value.is_object() ? bson_append_document_begin(out, key.data(), length, &child)
                            : bson_append_array_begin(out, key.data(), length, &child))) {
      // NOLINTEND(bugprone-suspicious-stringview-data-usage)
      return Outcome::whole;
    }
    Outcome o = Outcome::done;
    if (value.is_object()) {
      o = members(value, &child, depth + 1);
    } else {
      for (std::size_t i = 0; i < value.size() && o == Outcome::done && failure_; ++i) {
        o = json_value(std::to_string(i), value[i], &child, depth + 1);
      }
    }
    const bool ended = value.is_object() ? bson_append_document_end(out, &child) : bson_append_array_end(out, &child);
    if (o == Outcome::done && !ended) return Outcome::whole;
    return o;
  }

  const CancelToken* cancel_;
  const CancelToken* bound_;
  std::size_t values_ = 0;
  Status failure_;
};

AppError stopped_error() { return tool_message(std::string(kStoppedText)); }

}  // namespace

Result<std::optional<bson::Document>> tool_arg_document(const Json& arguments, std::string_view key) {
  return tool_arg_document(arguments, key, nullptr);
}

Result<std::optional<bson::Document>> tool_arg_document(const Json& arguments, std::string_view key,
                                                        const CancelToken* cancel) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr) return std::optional<bson::Document>();
  auto not_an_object = [&] { return fail(tool_message("'" + std::string(key) + "' must be an object")); };
  // The parser looks at the token bound to the thread: `cancel`, where the
  // caller bound none (a tool call's road binds its own).
  std::optional<ThreadCancel> bound;
  if (cancel != nullptr && ThreadCancel::current() == nullptr) bound.emplace(*cancel);
  StoppableConversion conversion(cancel);
  bson::Document out;
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    if (ai::is_blank(text)) return std::optional<bson::Document>();
    query::Document parsed = TRY(query::parse_shell_object(text));
    switch (conversion.members(parsed, out.mutable_get())) {
      case StoppableConversion::Outcome::stopped:
        return fail(stopped_error());
      case StoppableConversion::Outcome::whole:
        return std::optional<bson::Document>(TRY(query::to_bson(parsed)));
      case StoppableConversion::Outcome::done:
        TRY(conversion.failure());
        return std::optional<bson::Document>(std::move(out));
    }
    return fail(stopped_error());
  }
  if (!member->is_object()) return not_an_object();
  if (!holds_dollar_key(*member)) {
    switch (conversion.members(*member, out.mutable_get(), 1)) {
      case StoppableConversion::Outcome::stopped:
        return fail(stopped_error());
      case StoppableConversion::Outcome::done:
        if (conversion.failure()) return std::optional<bson::Document>(std::move(out));
        break;
      case StoppableConversion::Outcome::whole:
        break;
    }
  }
  // An object that may denote one value, or that the walk leaves to the
  // reader: read whole, with the reader's own rules and errors.
  bson::Value value = TRY(bson::value_from_json(*member));
  if (value.get().value_type != BSON_TYPE_DOCUMENT) return not_an_object();
  const auto& data = value.get().value.v_doc;
  return std::optional<bson::Document>(TRY(bson::Document::from_data({data.data, data.data_len})));
}

}  // namespace mg::tools
