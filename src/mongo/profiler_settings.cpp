/*
 * Builds the profile command as a separate document and sends it to the admin database, passing
 * back only success or the error.
 */
#include "mongo/profiler_settings.hpp"

#include <bson/bson.h>

#include "core/numeric.hpp"
#include "mongo/operations.hpp"

namespace mg::mongo {

bson::Document profiler_settings_command(double slow_ms, double sample_rate) {
  bson::Document command;
  bson_t* doc = command.mutable_get();
  // The server takes a command's first key as its name, so this append stays first.
  BSON_APPEND_INT32(doc, "profile", -1);
  BSON_APPEND_INT64(doc, "slowms", saturate_to_i64(slow_ms));
  BSON_APPEND_DOUBLE(doc, "sampleRate", sample_rate);
  return command;
}

Status set_profiler_settings(mongo::Client& client, double slow_ms, double sample_rate) {
  bson::Document command = profiler_settings_command(slow_ms, sample_rate);
  TRY(mongo::run_command(client, "admin", command.get()));
  return {};
}

}  // namespace mg::mongo
