#pragma once
// The reading side of the dump folder (see dump_format.hpp): listing what a
// picked path offers for a restore, reading a documents file one document
// at a time with exact framing checks, parsing a metadata file, and turning
// the metadata into the create command and the indexes to recreate.
//
// Everything here does blocking file work on the calling thread; callers
// run it on the executor, never on a thread that must stay responsive.
// Errors: "tools.pathNotFound" {path}, "tools.notBson" {path},
// "tools.noDumpFound" {path}, "tools.dumpUnfinished" {path} (only the mark
// of a dump that did not finish), "tools.badMetadata" {file},
// "tools.truncatedBson" {offset}, "tools.badBson" {offset}, "io".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bson/document.hpp"
#include "core/error.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

enum class DumpFileKind { documents, metadata };

struct DumpFileName {
  std::string collection;  // decoded
  std::string base;        // the part before the suffix, as the file has it
  DumpFileKind kind;
  // "tools.badName" for a name that decodes to ".", "..", or to a text
  // holding NUL: no collection can carry it, and it is listed as skipped.
  std::optional<std::string> problem;
};

// A dump file name ("x.bson", "x.bson.gz", "x.metadata.json",
// "x.metadata.json.gz"; suffixes case-sensitive, at least one character
// before them) and the collection it names, "%XX" decoded and read as UTF-8
// (bad sequences become U+FFFD). A decoded "/" is part of the collection
// name; the name only ever goes to the server, never into a path.
std::optional<DumpFileName> parse_dump_file_name(std::string_view name);

// The file a dump keeps in its database folder while it runs; a folder that
// still holds it after the dump holds a dump that did not finish.
inline constexpr const char* kUnfinishedDumpMark = "dump-unfinished.txt";
// The database name of a folder: its last component, decoded the same way;
// empty for a path without one.
std::string folder_db_name(std::string_view folder);

// restore_inspect: a documents file alone, a database folder, or a folder of
// database folders (one level). Never empty on success. Files that cannot be
// restored are listed too, with their `problem`: "tools.badName",
// "tools.outsideFolder" (a link leading out of the chosen folder, never
// followed), and "tools.incompleteEntry" for a collection without its
// documents file. Entries of a folder with the unfinished-dump mark are
// `unfinished`.
//
// A folder's files are grouped by their base name (the file name without
// its suffix), and each group is then named: by its decoded base, or by
// its metadata's "collectionName" where the base can stand for that name.
// Two groups that end on one name are both listed, each with the problem
// kSameNameProblem; they are never merged.
Result<std::vector<DumpFileEntry>> scan_dump_dir(const std::string& path);

inline constexpr std::string_view kSameNameProblem = "tools.sameName";
// Whether an entry with `problem` is refused by a restore. An incomplete
// entry or one of two that share a name is restored when the user picks it.
bool problem_blocks_restore(std::string_view problem);
// One database folder; may be empty.
Result<std::vector<DumpFileEntry>> scan_dump_db_dir(const std::string& dir, const std::string& db);

// Opens a dump file behind a 1 MiB buffer, through a gzip decoder when its
// extension is "gz" in any case.
Result<FileReader> open_dump_file(const std::string& path);

// Largest document accepted: 16 MiB plus 16 KiB.
inline constexpr std::uint32_t kMaxDumpDocument = 16 * 1024 * 1024 + 16 * 1024;

// The next document's bytes (length prefix included), std::nullopt at the
// clean end. `offset` is the position of the document in the uncompressed
// stream; it advances only on success.
Result<std::optional<std::vector<std::uint8_t>>> read_bson_document(FileReader& reader, std::uint64_t& offset);

struct DumpMetadata {
  bson::Document options;
  std::vector<bson::Document> indexes;
  std::string type = "collection";
};

// Metadata files are small; one larger than this is refused.
inline constexpr std::size_t kMaxMetadataFile = std::size_t{16} * 1024 * 1024;

// "tools.badMetadata" {file: path} with the inner error's text as detail.
Result<DumpMetadata> parse_metadata(const std::string& path);

// The specification to recreate: none for "_id_" and clustered indexes,
// otherwise a copy without "ns".
std::optional<bson::Document> filter_index_spec(bson::DocumentView spec);
// {create: coll, ...options without temp, flags, create, autoIndexId}.
bson::Document build_create_command(std::string_view coll, bson::DocumentView options);

}  // namespace mg::transfer
