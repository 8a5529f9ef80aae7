#pragma once
// The driver layer's documents and values are those of the bson subsystem.

#include "bson/document.hpp"
#include "bson/value.hpp"

namespace mg::mongo {

using Document = bson::Document;
using Value = bson::Value;

}  // namespace mg::mongo
