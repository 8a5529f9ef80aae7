#include "ipc/json_text.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/json_read.hpp"

namespace mg::ipc {
namespace {

// A subtype of our own for binary values that hold JSON text; binary values
// never reach a reply otherwise.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;

// The key that marks a raw string part: random for each process, so that no
// object from outside (a page's call, a document) can pass for one. Never
// destroyed: the pools' threads (a monitor's sampler) may still
// write replies while the program's static objects go at exit.
const std::string& raw_text_key() {
  static const std::string& key = *new std::string([] {
    std::random_device source;
    std::string out = "\x01mg-raw-";
    for (int i = 0; i < 32; ++i) out += codec::hex_digit(source() % 16);
    return out;
  }());
  return key;
}

// A raw text part: the key's value is the list of its pieces, written one
// after the other.
bool is_raw_text(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  const auto& member = *value.get_ref<const Json::object_t&>().begin();
  return member.second.is_array() && member.first == raw_text_key();
}

const Json::array_t& raw_pieces(const Json& value) {
  return value.get_ref<const Json::object_t&>().begin()->second.get_ref<const Json::array_t&>();
}

std::size_t raw_text_size(const Json& value) {
  std::size_t total = 0;
  for (const auto& piece : raw_pieces(value)) total += piece.get_ref<const std::string&>().size();
  return total;
}

// The bytes of the raw parts within `value`.
std::size_t raw_bytes(const Json& value) {
  if (is_raw_text(value)) return raw_text_size(value);
  if (is_raw_json(value)) return value.get_binary().size();
  std::size_t total = 0;
  if (value.is_structured()) {
    for (const auto& child : value) total += raw_bytes(child);
  }
  return total;
}

bool contains_raw(const Json& value) {
  if (is_raw_json(value)) return true;
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (contains_raw(child)) return true;
    }
  }
  return false;
}

void write_plain(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The largest raw text part within `value`, or null.
Json* largest_raw_text(Json& value) {
  if (is_raw_text(value)) return &value;
  Json* largest = nullptr;
  if (value.is_structured()) {
    for (auto& child : value) {
      Json* found = largest_raw_text(child);
      if (found != nullptr && (largest == nullptr || raw_text_size(*found) > raw_text_size(*largest))) {
        largest = found;
      }
    }
  }
  return largest;
}

// `hole`, when given, is written as nothing and its place noted in `hole_at`.
void write_node(std::string& out, const Json& value, const Json* hole = nullptr, std::size_t* hole_at = nullptr) {
  if (&value == hole) {
    *hole_at = out.size();
  } else if (is_raw_text(value)) {
    for (const auto& piece : raw_pieces(value)) out += piece.get_ref<const std::string&>();
  } else if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!contains_raw(value)) {
    write_plain(out, value);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, child] : value.items()) {
      if (!first) out += ',';
      first = false;
      write_plain(out, Json(key));
      out += ':';
      write_node(out, child, hole, hole_at);
    }
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& child : value) {
      if (!first) out += ',';
      first = false;
      write_node(out, child, hole, hole_at);
    }
    out += ']';
  }
}

}  // namespace

Json raw_json(std::string text) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(text));
  return raw_json(std::move(pieces));
}

Json raw_json(std::vector<std::string> pieces) {
  Json list = Json::array();
  auto& items = list.get_ref<Json::array_t&>();
  items.reserve(pieces.size());
  for (auto& piece : pieces) items.emplace_back(std::move(piece));
  Json out = Json::object();
  out[raw_text_key()] = std::move(list);
  return out;
}

Json raw_json(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes), kRawJsonSubtype); }

bool is_raw_json(const Json& value) {
  if (is_raw_text(value)) return true;
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

void write_json_text(std::string& out, const Json& value) { write_node(out, value); }

std::string json_text(const Json& value) {
  // The raw parts, and room for the small rest of the reply around them.
  constexpr std::size_t kAround = 4096;
  std::string out;
  if (const std::size_t raw = raw_bytes(value); raw > 0) out.reserve(raw + kAround);
  write_node(out, value);
  return out;
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() {
  std::free(data_);
  // A large reply has been sent: the allocator keeps the pieces it was
  // written from (and whatever else the call freed) for later; hand them
  // back to the system instead, so that one large reply does not keep the
  // program large.
  constexpr std::size_t kLargeText = std::size_t{1} << 20;
  if (capacity_ >= kLargeText) malloc_trim(0);
}

void TextBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // One byte more for the closing NUL of c_str.
  void* grown = std::realloc(data_, bytes + 1);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
  data_[size_] = '\0';
}

void TextBuffer::append(std::string_view text) {
  if (text.empty()) return;
  reserve(size_ + text.size());
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
}

const char* TextBuffer::c_str() const { return data_ != nullptr ? data_ : ""; }

std::string_view TextBuffer::view() const { return {c_str(), size_}; }

TextBuffer reply_text(Json&& value) {
  TextBuffer out;
  // Below this a copy costs less than the bookkeeping.
  constexpr std::size_t kLargePart = std::size_t{64} * 1024;
  Json* part = largest_raw_text(value);
  if (part == nullptr || raw_text_size(*part) < kLargePart) {
    const std::string text = json_text(std::as_const(value));
    out.append(text);
    return out;
  }
  std::string around;
  std::size_t at = 0;
  write_node(around, value, part, &at);
  out.append(std::string_view(around).substr(0, at));
  // Each piece is let go once it is in: the buffer grows as the pieces go,
  // so that the text is held about once. The allocator would keep the
  // pieces' memory for later; every few of them it is handed back.
  constexpr std::size_t kGiveBackEvery = std::size_t{4} << 20;
  std::size_t let_go = 0;
  auto& pieces = part->get_ref<Json::object_t&>().begin()->second.get_ref<Json::array_t&>();
  for (auto& piece : pieces) {
    std::string taken = std::move(piece.get_ref<std::string&>());
    piece = nullptr;
    out.append(taken);
    let_go += taken.size();
    taken = std::string();
    if (let_go >= kGiveBackEvery) {
      malloc_trim(0);
      let_go = 0;
    }
  }
  *part = nullptr;
  out.append(std::string_view(around).substr(at));
  return out;
}

Json materialize(const Json& value) {
  if (is_raw_text(value)) {
    std::string text;
    for (const auto& piece : raw_pieces(value)) text += piece.get_ref<const std::string&>();
    return Json::parse(text);
  }
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    return Json::parse(bytes.begin(), bytes.end());
  }
  if (!contains_raw(value)) return value;
  Json out = value.is_object() ? Json::object() : Json::array();
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) out[key] = materialize(child);
  } else {
    for (const auto& child : value) out.push_back(materialize(child));
  }
  return out;
}

Result<ParsedArguments> parse_arguments_text(std::string_view text, int argument_depth, const CancelToken* cancel) {
  // Follows which argument the reader is in, for the notes on repeats and
  // depth.
  class Notes : public JsonReadWatch {
   public:
    explicit Notes(std::size_t argument_depth) : argument_depth_(argument_depth) {}
    bool key(std::size_t depth, std::string_view key, bool repeated) override {
      if (depth == argument_depth_) {
        argument_ = std::string(key);
      } else if (depth < argument_depth_) {
        argument_.reset();
      }
      if (repeated && !duplicate) {
        duplicate = DuplicateKey{depth < argument_depth_ ? std::string() : argument_.value_or(""), std::string(key)};
      }
      return true;
    }
    bool too_deep(std::size_t) override {
      if (!argument_) return false;
      if (!deep_argument) deep_argument = argument_;
      return true;
    }

    std::optional<DuplicateKey> duplicate;
    std::optional<std::string> deep_argument;

   private:
    std::size_t argument_depth_;
    std::optional<std::string> argument_;
  };
  const auto arguments_at = static_cast<std::size_t>(std::max(argument_depth, 1));
  Notes notes(arguments_at);
  auto value = read_json(text, {.max_depth = kMaxArgumentDepth + arguments_at, .cancel = cancel, .watch = &notes});
  if (!value) return fail(std::move(value).error());
  return ParsedArguments{std::move(*value), std::move(notes.duplicate), std::move(notes.deep_argument)};
}

}  // namespace mg::ipc
