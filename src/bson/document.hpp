#pragma once
// Owning and borrowed BSON documents over libbson.
//
// Document owns one bson_t, kept in its own heap block so that moving a
// Document never touches the buffer and the struct's 128-byte alignment is
// handled once. It is move-only: copies are explicit (`copy_of`). A
// moved-from Document holds nothing; only assignment and destruction are
// allowed on it.
//
// DocumentView borrows the bytes of a document owned elsewhere (a Document,
// a cursor's current document, a sub-document inside another one); the owner
// must outlive the view.
//
// Neither type is thread-safe; each is a plain value owned by whoever holds
// it. This header stays free of <bson/bson.h>; include "bson/elements.hpp"
// to walk the elements.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bson/bson_fwd.hpp"
#include "core/error.hpp"

namespace mg::bson {

class DocumentView;

class Document {
 public:
  // The empty document {}.
  Document();
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // A copy of the BSON bytes in `data`, after checking that they form one
  // well-formed document (length prefix, terminator, every element and every
  // nested document). Fails with "other" and a detail naming the fault
  // (app_error_from_bson_raw).
  static Result<Document> from_data(std::span<const std::uint8_t> data);
  // A deep copy of `doc`.
  static Document copy_of(const bson_t& doc);
  static Document copy_of(DocumentView view);
  // Takes over the contents of `doc`, which must be initialised (bson_init,
  // bson_new, a driver reply). `doc` is left destroyed, as after
  // bson_destroy; a heap bson_t from bson_new is also freed. Never use it
  // again.
  static Document steal(bson_t* doc);

  const bson_t& get() const { return *doc_; }
  const bson_t& operator*() const { return *doc_; }
  // For building in place with bson_append_*.
  bson_t* mutable_get() { return doc_; }

  // The document's bytes, valid until the next change to the document.
  const std::uint8_t* data() const;
  std::size_t size() const;
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  DocumentView view() const;

  bool empty() const;
  // Number of top-level keys.
  std::size_t count_keys() const;

  // Byte-wise equality: same keys in the same order with the same values.
  friend bool operator==(const Document& a, const Document& b);

 private:
  explicit Document(bson_t* owned) : doc_(owned) {}
  bson_t* doc_;
};

class DocumentView {
 public:
  // A view of the empty document.
  DocumentView();
  // Views the bytes of `doc`.
  DocumentView(const Document& doc) : DocumentView(doc.view()) {}  // NOLINT(google-explicit-constructor)
  DocumentView(const bson_t& doc);                                 // NOLINT(google-explicit-constructor)
  // Bytes already known to be a well-formed document (for instance those of
  // a sub-document handed out by libbson). Use Document::from_data for bytes
  // of unknown origin.
  static DocumentView unchecked(const std::uint8_t* data, std::size_t size) { return DocumentView(data, size); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  bool empty() const { return size_ <= 5; }

  friend bool operator==(DocumentView a, DocumentView b);

 private:
  DocumentView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace mg::bson
