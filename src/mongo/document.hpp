#pragma once
// The driver layer's values are those of the bson subsystem; its documents
// are bson::Document, named so.

#include "bson/document.hpp"
#include "bson/value.hpp"

namespace mg::mongo {

using Value = bson::Value;

}  // namespace mg::mongo
