#pragma once
// Typed text straight to BSON, for the callers that send what they parse
// and need no tree (inserting and replacing documents): a large document is
// then held as its text and its BSON, never also as the parser's tree,
// which takes several times the room of either.
//
// Objects and arrays are written as they are read; every other value
// (strings, numbers, constructor calls, words, regular expressions, and an
// object that spells one Extended JSON value) is read as the tree parser
// reads it and written as to_bson writes it. Where the text needs the
// tree's own rules (a key given twice, whose later value replaces the
// earlier in place; a key BSON cannot hold) or fails to parse, the answer
// is none, and the caller parses the text the usual way, which gives the
// same documents or the error.
//
// Pure functions; any thread.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <bson/bson.h>

#include "bson/document.hpp"

namespace mg::query {

// One document, or an array of documents, as parse_shell_documents reads
// them, each as its BSON. With `new_id`, a document without an "_id" gets a
// new ObjectId as its first member, as an insert adds it, without being
// written twice.
std::optional<std::vector<bson::Document>> shell_documents_bson(std::string_view text, bool new_id = false);

// Writes the "_id" of a replacement into `out`, given the document's own
// (none when it has none); false stops the read.
class IdWriter {
 public:
  virtual ~IdWriter() = default;
  virtual bool write(const bson_value_t* own, bson_t* out) = 0;
};

// An IdWriter that calls `F`.
template <class F>
class IdWriterOf final : public IdWriter {
 public:
  explicit IdWriterOf(F f) : f_(std::move(f)) {}
  bool write(const bson_value_t* own, bson_t* out) override { return f_(own, out); }

 private:
  F f_;
};

// One document as parse_shell_object reads it; none for blank text too.
// With `id`, the document's own "_id" is read aside and `id` writes the
// "_id" in its place, or last when the document has none.
std::optional<bson::Document> shell_object_bson(std::string_view text, IdWriter* id = nullptr);

}  // namespace mg::query
