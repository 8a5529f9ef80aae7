#pragma once
// Finds mongosh's password prompt ("Enter password: ") in a terminal's
// output, however it is coloured, preceded by cursor movements or window
// titles, or split over several reads.
//
// Only what a person would see counts: escape sequences, control characters
// and blanks are dropped, so the prompt leaves "Enterpassword:" at the end of
// the visible text. Not thread-safe; one detector per session, used by its
// reader thread.

#include <string>
#include <string_view>

namespace mg::terminal {

enum class EscapeState { text, escape, csi, osc, osc_escape, charset };

struct PromptDetector {
  // The visible characters seen so far; cut to its last 128 characters when
  // it reaches 513 bytes.
  std::string tail;
  EscapeState escape_state = EscapeState::text;
};

// The prompts whose answer the session may type.
enum class ShellPrompt { none, password, key_file_password };

// Feeds one chunk of raw output; which prompt the visible text now ends with:
// the password's, or the TLS key file's ("Enter TLS key file password: ").
ShellPrompt detect_prompt(PromptDetector& detector, std::string_view chunk);

// Feeds one chunk of raw output; true when the visible text now ends with
// the password prompt. The chunk is decoded on its own (an unfinished character at
// its end counts as one U+FFFD).
bool detect_password_prompt(PromptDetector& detector, std::string_view chunk);

}  // namespace mg::terminal
