#pragma once
// Keeps the password of a connection string out of error details.
//
// Driver and server messages may quote the connection string they were
// given, and an error's detail reaches the interface and may be copied
// anywhere from there; the password must never travel with it.

#include <string_view>

#include "core/error.hpp"

namespace mg::connections {

// `error` with every occurrence of the password of `uri` in its detail
// replaced by "*****", both as written in the string and percent-decoded.
// An error without detail, or a string without a password, is returned
// unchanged.
AppError without_password(AppError error, std::string_view uri);

}  // namespace mg::connections
