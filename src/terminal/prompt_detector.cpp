/*
 * Recognises two prompts of mongosh in raw terminal output. Each character of a chunk passes the
 * escape filter, what is visible is appended to the detector's tail, and the end of the tail is
 * compared with the prompts, stored without blanks. Tail and escape state live in the detector
 * between calls, so a prompt or an escape sequence may be split over chunks, which must arrive in
 * output order.
 */
#include "terminal/prompt_detector.hpp"

#include "core/utf8.hpp"
#include "terminal/utf8_stream.hpp"

namespace mg::terminal {
namespace {

constexpr std::string_view kPrompt = "Enterpassword:";
constexpr std::string_view kKeyFilePrompt = "EnterTLSkeyfilepassword:";
// 128 characters take at most 512 bytes, so a cut always leaves the tail below this limit, and
// both prompts (14 and 24 characters) fit in what is kept.
constexpr std::size_t kCutAt = 513;
constexpr std::size_t kKeepChars = 128;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void append_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Keeps the last `chars` characters of well-formed UTF-8 text.
void keep_last_chars(std::string& text, std::size_t chars) {
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0 && seen < chars) {
    --at;
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls on a character's first byte.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  text.erase(0, at);
}

// One step of the escape filter: whether `c` is visible text.
bool filter(EscapeState& state, char32_t c) {
  switch (state) {
    case EscapeState::text:
      if (c == 0x1B) {
        state = EscapeState::escape;
        return false;
      }
      return !is_unicode_space(c) && !is_control(c);
    case EscapeState::escape:
      state = c == '['                 ? EscapeState::csi
              : c == ']'               ? EscapeState::osc
              : (c == '(' || c == ')') ? EscapeState::charset
                                       : EscapeState::text;
      return false;
    case EscapeState::csi:
      // Parameters lie below 0x40: in ESC [ 3 1 m the digits stay in this state and the m ends it.
      if (c >= 0x40 && c <= 0x7E) state = EscapeState::text;
      return false;
    case EscapeState::osc:
      if (c == 0x07) state = EscapeState::text;
      if (c == 0x1B) state = EscapeState::osc_escape;
      return false;
    case EscapeState::osc_escape:
      state = c == '\\' ? EscapeState::text : EscapeState::osc;
      return false;
    case EscapeState::charset:
      state = EscapeState::text;
      return false;
  }
  return false;
}

}  // namespace

ShellPrompt detect_prompt(PromptDetector& detector, std::string_view chunk) {
  for_each_char(chunk, [&](char32_t c) {
    if (filter(detector.escape_state, c)) append_char(detector.tail, c);
  });
  if (detector.tail.size() >= kCutAt) keep_last_chars(detector.tail, kKeepChars);
  const std::string_view tail = detector.tail;
  // The tail is not cleared after a match, so a following chunk without visible text reports the
  // same prompt again; the caller must drop an answer it has used.
  if (tail.ends_with(kPrompt)) return ShellPrompt::password;
  if (tail.ends_with(kKeyFilePrompt)) return ShellPrompt::key_file_password;
  return ShellPrompt::none;
}

bool detect_password_prompt(PromptDetector& detector, std::string_view chunk) {
  return detect_prompt(detector, chunk) == ShellPrompt::password;
}

}  // namespace mg::terminal
