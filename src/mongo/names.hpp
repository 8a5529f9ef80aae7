#pragma once
// The server's naming rules for databases and collections, checked before
// any driver call.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mg::mongo {

// A database name checked against the server's naming rules, as a C string
// for the driver: not empty, shorter than 64 bytes, none of / \ . " $ or a
// space (the name "$external" excepted), no NUL (libmongoc would cut the
// name there and address another database). libmongoc aborts the process on
// some names the server refuses (an empty one), so every name is checked
// before any driver call.
// Error: "mongo.invalidArgument" with a detail naming the rule.
Result<std::string> database_name(std::string_view name);

// A collection name checked the same way: not empty, not starting with ".",
// no "$" and no NUL, and with its database name ("db.coll") at most 255
// bytes. System collections ("system.profile") are valid names.
// Error: "mongo.invalidArgument" with a detail naming the rule.
Result<std::string> collection_name(std::string_view db, std::string_view coll);

}  // namespace mg::mongo
