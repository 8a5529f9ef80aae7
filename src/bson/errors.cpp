/*
 * Turns failure texts of the BSON layer into AppErrors, both through other_error.
 */
#include "bson/errors.hpp"

namespace mg::bson {

AppError app_error_from_bson_raw(std::string_view message) { return other_error(message); }

AppError app_error_from_object_id(std::string_view message) { return other_error(message); }

}  // namespace mg::bson
