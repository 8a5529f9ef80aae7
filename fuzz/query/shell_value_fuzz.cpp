// Fuzzes the shell-syntax parser: any byte string must give a value or a
// "parse." error with a position, never a crash, a hang or a sanitizer
// report. Values that parse are also converted to BSON and canonical JSON,
// and every entry point sees the same input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query/find_query.hpp"
#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"

namespace {

void check_error(const mg::AppError& e) {
  // Every parser failure is a "parse." error.
  if (e.code().rfind("parse.", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = mg::query::parse_shell_value(text);
  if (value) {
    (void)mg::query::to_canonical_json(*value).dump(-1, ' ', false, mg::Json::error_handler_t::replace);
    if (value->is(mg::query::Kind::Document)) {
      auto b = mg::query::to_bson(value->as_document());
      if (!b && b.error().code() != "mongo") std::abort();
    }
  } else {
    check_error(value.error());
    const auto& params = value.error().params();
    // Grammar errors carry a position; shape errors of the entry points do not.
    if (params.count("line") != params.count("col")) std::abort();
  }
  if (auto r = mg::query::parse_shell_pipeline(text); !r) check_error(r.error());
  if (auto r = mg::query::parse_shell_documents(text); !r) check_error(r.error());
  if (auto r = mg::query::parse_shell_date(text); !r) check_error(r.error());
  mg::query::FindQuery q;
  q.hint = std::string(text);
  q.filter = std::string(text);
  if (auto r = mg::query::prepare_find_query(q); r) {
    (void)mg::query::build_find_command(*r, "c");
  } else {
    check_error(r.error());
  }
  return 0;
}
