#include "bson/document.hpp"

#include <bson/bson.h>

#include <cstring>
#include <string>

#include "bson/errors.hpp"

namespace mg::bson {

namespace {

constexpr std::uint8_t kEmptyDocument[5] = {5, 0, 0, 0, 0};

// A bson_t in a block of its own. The struct is initialised with bson_init,
// bson_copy_to or bson_steal, all of which mark it as caller-allocated, so
// bson_destroy frees only the buffer and `delete` frees the struct.
bson_t* new_struct() { return new bson_t; }

void free_struct(bson_t* doc) {
  if (doc == nullptr) return;
  bson_destroy(doc);
  delete doc;
}

}  // namespace

Document::Document() : doc_(new_struct()) { bson_init(doc_); }

Document::~Document() { free_struct(doc_); }

Document::Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    free_struct(doc_);
    doc_ = other.doc_;
    other.doc_ = nullptr;
  }
  return *this;
}

Result<Document> Document::from_data(std::span<const std::uint8_t> data) {
  if (data.size() < 5) {
    return fail(app_error_from_bson_raw("document of " + std::to_string(data.size()) + " bytes is too short"));
  }
  if (data.size() > INT32_MAX) {
    return fail(app_error_from_bson_raw("document of " + std::to_string(data.size()) + " bytes is too large"));
  }
  bson_t borrowed;
  if (!bson_init_static(&borrowed, data.data(), data.size())) {
    return fail(app_error_from_bson_raw("the length prefix or the terminating byte of the document is wrong"));
  }
  // With no flags bson_validate still walks every element and nested
  // document and reports the offset of the first malformed one.
  std::size_t offset = 0;
  if (!bson_validate(&borrowed, BSON_VALIDATE_NONE, &offset)) {
    return fail(app_error_from_bson_raw("malformed element at byte offset " + std::to_string(offset)));
  }
  bson_t* doc = new_struct();
  bson_copy_to(&borrowed, doc);
  return Document(doc);
}

Document Document::copy_of(const bson_t& doc) {
  bson_t* copy = new_struct();
  bson_copy_to(&doc, copy);
  return Document(copy);
}

Document Document::copy_of(DocumentView view) {
  bson_t borrowed;
  if (!bson_init_static(&borrowed, view.data(), view.size())) return Document();
  return copy_of(borrowed);
}

Document Document::steal(bson_t* doc) {
  bson_t* owned = new_struct();
  if (!bson_steal(owned, doc)) {
    // libbson refuses a document with an unfinished child being appended:
    // a programming error, answered with the empty document.
    delete owned;
    return Document();
  }
  return Document(owned);
}

const std::uint8_t* Document::data() const { return bson_get_data(doc_); }

std::size_t Document::size() const { return doc_->len; }

DocumentView Document::view() const { return DocumentView::unchecked(data(), size()); }

bool Document::empty() const { return bson_empty(doc_); }

std::size_t Document::count_keys() const { return bson_count_keys(doc_); }

bool operator==(const Document& a, const Document& b) { return a.view() == b.view(); }

DocumentView::DocumentView() : data_(kEmptyDocument), size_(sizeof kEmptyDocument) {}

DocumentView::DocumentView(const bson_t& doc) : data_(bson_get_data(&doc)), size_(doc.len) {}

bool operator==(DocumentView a, DocumentView b) {
  return a.size_ == b.size_ && std::memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace mg::bson
