#pragma once
// Text forms of single BSON values shared by the Extended JSON writers and
// the reader: doubles, dates, Base64, UTF-8 repair and JSON string escaping.
// Internal to the bson folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mg::bson::detail {

// The double's Extended JSON text: the shortest decimal that reads back as
// the same double, in positional notation, ".0" added to whole numbers;
// "NaN", "Infinity", "-Infinity" for the non-finite values.
void append_double_text(std::string& out, double value);
std::string double_text(double value);

// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ"; nullopt
// outside the years 1970 to 9999, where relaxed output keeps the number.
std::optional<std::string> relaxed_date_text(std::int64_t ms);
// Reads an ISO-8601 date-time with a time zone ("Z", "+hh:mm", "+hhmm",
// "-hh:mm"), seconds required, any fraction of a second (cut to
// milliseconds); nullopt when the text is not such a date-time.
std::optional<std::int64_t> parse_date_text(std::string_view text);

// Appends `text` as a quoted JSON string, escaped the way nlohmann's
// serialiser does: \" \\ \b \f \n \r \t, other control characters as
// \u00xx, everything else as is. Returns false and appends nothing when
// `text` is not valid UTF-8.
bool append_json_string_checked(std::string& out, std::string_view text);
// The same, repairing bad UTF-8 first (see append_repaired_utf8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace mg::bson::detail
