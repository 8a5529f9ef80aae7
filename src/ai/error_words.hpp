#pragma once
// A failure in the words the user reads, in English: the text of its code in
// the interface's English error dictionary (ui/src/i18n/messages/errors.ts,
// read into the build), with its parameters placed, decorated as the
// interface decorates it (the function of a parse error, the position of a
// parse or import error, the worded reason or the detail). The model of a
// copilot turn and an MCP agent read a failed tool call in these words, not
// as a code.
//
// Pure; any thread.

#include <string>

#include "core/error.hpp"

namespace mg::ai {

// `error` in English words; a code the dictionary does not hold (the tools'
// own sentences are such codes) gives AppError::to_text().
std::string error_words(const AppError& error);

}  // namespace mg::ai
