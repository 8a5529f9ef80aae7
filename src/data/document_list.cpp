/*
 * Joins BSON documents into one JSON array text, with a comma before each document after the
 * first; an empty span gives "[]".
 */
#include "data/document_list.hpp"

#include <string>

#include "bson/extended_json.hpp"

namespace mg::data {

ipc::Json document_list_json(std::span<const bson::Document> docs) {
  std::string list = "[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) list += ',';
    bson::append_json_text(list, docs[i].get(), bson::JsonMode::canonical);
  }
  list += ']';
  return ipc::raw_json(std::move(list));
}

}  // namespace mg::data
