#pragma once
// What a start that cannot go on says, and the status it ends with: one
// status for every failed start (documented in README.md), and a line on
// standard error in the user's language, or in English where the locale
// names a language the program has no texts for.

#include <string>
#include <string_view>

namespace mg::host {

// The status of every start that fails. (A command line the program does
// not understand ends with 2, after its usage line.)
inline constexpr int kStartFailedStatus = 101;

enum class StartFailure : unsigned char {
  no_thread,  // the system refused a thread the start needs
  context,    // the application's context could not be built
  setup,      // the application's states could not be set up
  host,       // the loopback host could not start
  display,    // the window found no display
};

// The language of the start's texts: "en", "pt", "es" or "zh", from the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// ("pt_BR.UTF-8" gives "pt"); "en" when none names one of them.
std::string start_language();
std::string start_language_of(std::string_view locale);

// The line that says why the start failed, in `language`, with `detail`
// (the error's own text, kept as it is) after it when not empty.
std::string start_failure_text(StartFailure failure, std::string_view detail, std::string_view language);

// Writes the line in the user's language to standard error; the status.
int report_start_failure(StartFailure failure, std::string_view detail = {});

}  // namespace mg::host
