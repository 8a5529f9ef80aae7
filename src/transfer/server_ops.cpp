/*
 * Wraps driver calls for the transfer jobs and sorts their failures into outcomes a job can count
 * and errors that end it. An insert passes its flag, error and reply to batch_outcome, which looks
 * for per-document errors first, then a write concern error, then any other failure. The capped
 * check builds on the collection listing, and the drop uses has_code_name to tell a missing
 * collection from a real failure. The functions keep no state between calls; the lease comes from
 * the caller.
 */
#include "transfer/server_ops.hpp"

#include "bson/elements.hpp"
#include "mongo/driver_error.hpp"
#include "mongo/listings.hpp"
#include "mongo/names.hpp"
#include "mongo/operations.hpp"
#include "transfer/dump_format.hpp"

namespace mg::transfer {

// An error without a codeName parameter matches no name, so callers treat it as a real failure.
bool has_code_name(const AppError& error, std::string_view code_name) {
  auto it = error.params().find("codeName");
  return it != error.params().end() && it->second == code_name;
}

// The order of the checks decides the result: a reply with both per-document and write concern
// errors is reported by its failures alone, and write_concern stays empty. inserted is set only on
// the last path, where nothing failed, and keeps its default 0 in the other outcomes.
Result<BatchOutcome> batch_outcome(bool ok, const bson_error_t& error, const bson_t& reply, std::size_t count) {
  bson::DocumentView view(reply);
  BatchOutcome out;
  std::vector<WriteFailure> failures;
  bson_iter_t errors;
  if (find_field(view, "writeErrors", errors) && bson_iter_type(&errors) == BSON_TYPE_ARRAY) {
    if (auto list = bson::child_of(errors)) {
      for (const bson_iter_t& el : bson::elements(*list)) {
        auto entry = bson::child_of(el);
        if (!entry) continue;
        WriteFailure f;
        bson_iter_t index;
        if (find_field(*entry, "index", index) && BSON_ITER_HOLDS_NUMBER(&index)) {
          f.index = static_cast<std::uint64_t>(bson_iter_as_int64(&index));
        }
        bson_iter_t msg;
        if (find_field(*entry, "errmsg", msg) && BSON_ITER_HOLDS_UTF8(&msg)) f.message = bson_iter_utf8(&msg, nullptr);
        failures.push_back(std::move(f));
      }
    }
  }
  // Checked before ok and error are looked at, since refused documents also make the driver's call
  // fail and would otherwise end up as the error.
  if (!failures.empty()) {
    out.bulk_failed = true;
    out.failures = std::move(failures);
    return out;
  }
  // A call that returned ok still has its reply examined, so a failure told only there is not
  // taken for success.
  std::optional<AppError> failure = ok ? mongo::failure_in_reply(reply, mongo::WriteKind::insert_many)
                                       : std::optional<AppError>(mongo::app_error_from_insert_many(error, &reply));
  bson_iter_t concern;
  // A write concern error can show in three places: the driver's error, a non-empty
  // writeConcernErrors array, or a single writeConcernError document. An empty array is no
  // failure.
  const bool concern_failed =
      (!ok && mongo::is_write_concern_error(error)) ||
      (find_field(view, "writeConcernErrors", concern) && bson_iter_type(&concern) == BSON_TYPE_ARRAY &&
       bson::child_of(concern) && !bson::child_of(concern)->empty()) ||
      (find_field(view, "writeConcernError", concern) && bson_iter_type(&concern) == BSON_TYPE_DOCUMENT);
  if (failure && concern_failed) {
    out.bulk_failed = true;
    out.write_concern = std::move(*failure);
    return out;
  }
  // What is left, such as a broken connection, says nothing about single documents, so it becomes
  // the error.
  if (failure) return fail(std::move(*failure));
  out.inserted = count;
  return out;
}

// The count handed on is the number of documents sent, which becomes inserted when nothing failed.
Result<BatchOutcome> insert_batch(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                  std::span<const bson_t* const> documents, bool ordered) {
  mongo::InsertReply sent = TRY(mongo::insert_documents(lease, db, coll, documents, ordered));
  return batch_outcome(sent.ok, sent.error, sent.reply.get(), documents.size());
}

Result<std::vector<bson::Document>> list_collection_entries(mongo::Lease& lease, std::string_view db,
                                                            const std::optional<std::string>& name) {
  bson_t opts = BSON_INITIALIZER;
  if (name) {
    // filter is written inside opts' own buffer, so opts must not be appended to or destroyed
    // until the matching end call.
    bson_t filter;
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "filter", &filter);
    bson_append_utf8(&filter, "name", 4, name->data(), static_cast<int>(name->size()));
    bson_append_document_end(&opts, &filter);
  }
  auto entries = mongo::list_collection_specs(lease, db, &opts);
  // The result is held in a variable so that opts is freed whether or not the listing failed.
  bson_destroy(&opts);
  return entries;
}

Result<std::vector<bson::Document>> list_index_specs(mongo::Lease& lease, std::string_view db, std::string_view coll,
                                                     bool& command_failed) {
  // Reset first, so that a true left from the caller's earlier call cannot be read as this call's
  // failure.
  command_failed = false;
  return mongo::list_index_specs(lease, db, coll, &command_failed);
}

Result<bool> is_capped_collection(mongo::Lease& lease, std::string_view db, std::string_view coll) {
  auto entries = TRY(list_collection_entries(lease, db, std::string(coll)));
  for (const auto& entry : entries) {
    // The name is compared again, so the answer never comes from another collection's entry. With
    // no match the loop ends and the result is false, not an error.
    if (entry_name(entry) != coll) continue;
    bson_iter_t options;
    if (!find_field(entry, "options", options) || bson_iter_type(&options) != BSON_TYPE_DOCUMENT) return false;
    auto child = bson::child_of(options);
    bson_iter_t capped;
    // bson_iter_as_bool also converts numbers, so a capped value of 1 counts as true.
    return child && find_field(*child, "capped", capped) && bson_iter_as_bool(&capped);
  }
  return false;
}

Status drop_collection(mongo::Lease& lease, std::string_view db, std::string_view coll) {
  bson_t cmd = BSON_INITIALIZER;
  bson_append_utf8(&cmd, "drop", 4, coll.data(), static_cast<int>(coll.size()));
  auto reply = mongo::run_command(lease, db, cmd);
  bson_destroy(&cmd);
  if (!reply && !has_code_name(reply.error(), "NamespaceNotFound")) return fail(std::move(reply).error());
  return {};
}

}  // namespace mg::transfer
