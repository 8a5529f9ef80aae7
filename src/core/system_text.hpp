#pragma once
// The operating system's text for an errno value, as error details and
// process failures quote it.

#include <string>
#include <system_error>

namespace mg {

inline std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace mg
