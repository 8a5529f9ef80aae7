// Feeds arbitrary bytes to schema inference as the documents of a sample: a
// sequence of BSON documents, read until the first that is not valid.
// Documents come from a server, which may hold any field names (many,
// deep, chosen to collide); every input must end in a schema, never in a
// crash, a hang or a sanitizer report.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/json.hpp"
#include "data/schema_inference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bson_reader_t* reader = bson_reader_new_from_data(data, size);
  std::vector<bson_t*> docs;
  bool eof = false;
  while (const bson_t* doc = bson_reader_read(reader, &eof)) {
    if (!bson_validate(doc, BSON_VALIDATE_UTF8, nullptr)) break;
    docs.push_back(bson_copy(doc));
  }
  bson_reader_destroy(reader);
  std::vector<const bson_t*> view(docs.begin(), docs.end());
  const auto fields = mg::data::infer_schema(view);
  // Written as a reply is (ipc/json_text.cpp): invalid UTF-8 in a field
  // name is replaced, not refused, so the strict writer's error is not a
  // fault of the program's.
  (void)mg::data::schema_sample_json(view.size(), fields, 0).dump(-1, ' ', false, mg::Json::error_handler_t::replace);
  for (bson_t* doc : docs) bson_destroy(doc);
  return 0;
}
