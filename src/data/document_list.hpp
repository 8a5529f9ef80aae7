#pragma once
// Document lists for the interface: canonical Extended JSON written straight
// from BSON into reply text, without a JSON tree per document.

#include <span>

#include "ipc/json_text.hpp"
#include "mongo/document.hpp"

namespace mg::data {

// The list as a raw reply part (see ipc/json_text.hpp).
ipc::Json document_list_json(std::span<const bson::Document> docs);

}  // namespace mg::data
