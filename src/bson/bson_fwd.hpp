#pragma once
// Forward declarations of the libbson types that our headers name, so that
// widely included headers need not pull in <bson/bson.h>. They match the
// library's own typedefs, which the compiler accepts as redeclarations.

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming)
struct _bson_t;
typedef struct _bson_t bson_t;
struct _bson_value_t;
typedef struct _bson_value_t bson_value_t;
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)
