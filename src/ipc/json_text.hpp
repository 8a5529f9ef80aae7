#pragma once
// JSON text of replies, events and channel messages, with room for parts
// that are already JSON text.
//
// Document lists are written straight from BSON to JSON text (the converter's
// fast path) and placed into a reply as a raw part, so a find of ten thousand
// documents never builds ten thousand JSON trees only to print them again.
// A raw part is a JSON binary value with a subtype of our own, or, when it
// was given as text, an object whose one key is a random name of this
// process holding the list of the text's pieces; write_json_text copies its
// bytes in place, and the doors take a reply whole with reply_text, which
// lets each piece go once it is in the reply's text. Code that wants to
// look inside a reply (tests, callers that reuse a result) calls
// materialize.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace mg::ipc {

using Json = mg::Json;

// Marks JSON text that is complete and valid (the caller's promise) so that
// it is written out unchanged. The string is kept as it is: no copy.
Json raw_json(std::string text);
// The same, taking the bytes as they are: no copy.
Json raw_json(std::vector<std::uint8_t> bytes);
// The same for a text kept in pieces, written one after the other; a text
// built piece by piece never has to move to grow.
Json raw_json(std::vector<std::string> pieces);
bool is_raw_json(const Json& value);

// Appends the JSON text of `value`, raw parts copied as they are. Strings
// with invalid UTF-8 are written with replacement characters. json_text
// reserves room for the raw parts at once, so that a large reply's text is
// written into one buffer that never moves.
void write_json_text(std::string& out, const Json& value);
std::string json_text(const Json& value);

// Text in one buffer of the C allocator, which grows in place where it can
// (a large buffer moves by having its pages mapped elsewhere, not copied).
// It always ends with a NUL after its bytes.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  ~TextBuffer();

  void reserve(std::size_t bytes);
  void append(std::string_view text);
  const char* c_str() const;
  std::size_t size() const { return size_; }
  std::string_view view() const;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The same text as json_text, for a reply that is sent and then dropped:
// the pieces of its largest raw text part are taken out of `value` one by
// one as the text grows, so that a large reply's text is held about once.
TextBuffer reply_text(Json&& value);

// The same value with every raw part parsed into a tree.
Json materialize(const Json& value);

// The first key met twice within one object of a call's arguments:
// `argument` names the argument it was found in (the key itself when the
// argument name is repeated; empty when the repeat is outside every
// argument), `field` is the repeated key.
struct DuplicateKey {
  std::string argument;
  std::string field;
};

struct ParsedArguments {
  Json value;
  std::optional<DuplicateKey> duplicate;
  // The first argument whose value nests deeper than kMaxArgumentDepth
  // levels; the tree holds null where the too deep part was.
  std::optional<std::string> too_deep;
};

// The deepest argument value a call may carry (the value itself is level 1).
inline constexpr std::size_t kMaxArgumentDepth = 400;

// Parses a call's JSON text as a door receives it, through the bounded
// reader: noting the first repeated key, which the tree keeps only once,
// and the first argument nested too deep, which is never built. `argument_depth` is the
// object depth of the argument names: 1 when the text is the arguments
// object itself, 2 when it is wrapped ({"cmd": ..., "args": {...}}).
// Fails with the reader's error (core/json_read.hpp) when the text is not
// JSON, or nests too deep outside every argument. `cancel` may be null.
Result<ParsedArguments> parse_arguments_text(std::string_view text, int argument_depth = 1,
                                             const CancelToken* cancel = nullptr);

}  // namespace mg::ipc
