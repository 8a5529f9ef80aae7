#pragma once
// The dump folder: one folder per database holding, for each collection, a
// documents file "<name>.bson" (the documents' BSON back to back) and a
// metadata file "<name>.metadata.json" (one line of canonical Extended
// JSON: options, indexes, uuid, collectionName, type); a view has only the
// metadata file. With gzip every file is compressed on its own and its name
// ends in ".gz". This file holds the writing side: name escaping, the
// metadata document and the order of the collections.
//
// Pure functions, safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include <bson/bson.h>

#include "bson/document.hpp"

namespace mg::transfer {

// Replaces each of the characters " % * + / : < > ? \ | with "%" and two
// lower-case hex digits; every other character is copied. Reversible. "+"
// is escaped because the Database Tools read a bare "+" as a space.
std::string escape_dump_file_name(std::string_view name);

// The base of a collection's file names. A name whose escaped form is longer
// than kMaxDumpFileBase bytes (so that "<base>.metadata.json.gz" would pass
// the 255 bytes a file name may have) takes the Database Tools' hashed form:
// the first kHashedBasePrefix bytes of the escaped name, "%24", and the
// unpadded base64url SHA-1 of the name. Such a name is read back from the
// metadata's "collectionName".
inline constexpr std::size_t kMaxDumpFileBase = 238;
inline constexpr std::size_t kHashedBasePrefix = 208;
std::string dump_file_base(std::string_view name);

// The metadata document of one listCollections entry and the index
// specifications listIndexes returned for it (empty for a view).
bson::Document build_metadata(bson::DocumentView entry, const std::vector<bson::Document>& indexes);
// Its text: compact canonical Extended JSON, no line break at the end.
std::string metadata_json_text(bson::DocumentView metadata);

// The order of a dump: collections before views, then names byte by byte
// (a prefix first). `dump_order_less` is the less-than of a stable sort.
struct DumpOrderKey {
  bool is_view = false;
  std::string name;
  friend auto operator<=>(const DumpOrderKey&, const DumpOrderKey&) = default;
};
DumpOrderKey dump_order_key(bson::DocumentView entry);
bool dump_order_less(bson::DocumentView a, bson::DocumentView b);
// Sorts the entries stably by dump_order_less.
void sort_dump_entries(std::vector<bson::Document>& entries);

// Finds the top-level field `key` of `doc` into `out` (a local of the
// caller, so that the iterator keeps libbson's alignment).
bool find_field(bson::DocumentView doc, std::string_view key, bson_iter_t& out);

// The entry's "name" when it is a text.
std::optional<std::string> entry_name(bson::DocumentView entry);
// The entry's "type" when it is a text.
std::optional<std::string> entry_type(bson::DocumentView entry);

}  // namespace mg::transfer
