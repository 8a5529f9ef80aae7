#include "bson/json_members.hpp"

#include <utility>
#include <vector>

namespace mg::bson {
namespace {

using Json = mg::Json;

// Builds the document from the parser's events. Each open object or array
// is a frame; a finished one is handed to the frame below it.
class Builder {
 public:
  explicit Builder(const JsonParseLimits& limits) : limits_(limits) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = json_error(e.what());
    return false;
  }

  Result<Json> take() {
    if (error_) return fail(std::move(*error_));
    return std::move(root_);
  }

 private:
  struct Frame {
    Json value;
    std::string key;
  };

  bool tick() {
    if (limits_.cancel != nullptr && (++events_ & 0xFFF) == 0 && limits_.cancel->is_cancelled()) {
      error_ = AppError("job.cancelled");
      return false;
    }
    return true;
  }

  bool put(Json v) {
    if (!tick()) return false;
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_.back();
    if (top.value.is_object()) {
      top.value.get_ref<Json::object_t&>()[std::move(top.key)] = std::move(v);
      top.key.clear();
    } else {
      top.value.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  bool open(Json v) {
    if (frames_.size() >= limits_.max_depth) {
      error_ = json_error("nesting too deep");
      return false;
    }
    frames_.push_back(Frame{std::move(v), std::string()});
    return tick();
  }

  bool close() {
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  const JsonParseLimits& limits_;
  std::vector<Frame> frames_;
  Json root_;
  std::optional<AppError> error_;
  std::size_t events_ = 0;
};

}  // namespace

Result<Json> parse_json_text(std::string_view text, const JsonParseLimits& limits) {
  Builder builder(limits);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(json_error(e.what()));
  }
  return builder.take();
}

}  // namespace mg::bson
