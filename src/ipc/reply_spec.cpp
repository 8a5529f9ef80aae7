#include "ipc/reply_spec.hpp"

#include <algorithm>

namespace mg::ipc::replies {

namespace {

// Whether `type` names a record: itself, an element or an alternative.
bool names_record(const shape::Type& type) {
  using shape::Kind;
  switch (type.kind) {
    case Kind::record:
      return true;
    case Kind::list:
    case Kind::nullable:
    case Kind::map:
      return type.element != nullptr && names_record(*type.element);
    case Kind::either:
      return std::any_of(type.alternatives.begin(), type.alternatives.end(),
                         [](const shape::Type& t) { return names_record(t); });
    default:
      return false;
  }
}

}  // namespace

bool refines(const shape::Type& declared, const shape::Type& base) {
  using shape::Kind;
  // A JSON member may be narrowed to a plainer JSON type, never to a record:
  // nothing would hold what it holds to the record's members.
  if (base.kind == Kind::json) return !names_record(declared);
  if (declared.kind != base.kind) return false;
  switch (base.kind) {
    case Kind::string:
      // A union of texts narrows a string; fixed texts stay within their own.
      return base.texts.empty() || std::all_of(declared.texts.begin(), declared.texts.end(), [&](const auto& t) {
               return std::find(base.texts.begin(), base.texts.end(), t) != base.texts.end();
             });
    case Kind::list:
    case Kind::nullable:
    case Kind::map:
      return refines(*declared.element, *base.element);
    case Kind::record:
      return declared.record->name == base.record->name;
    case Kind::either:
      return declared.text() == base.text();
    default:
      return true;
  }
}

void require_refines(std::string_view key, const shape::Type& declared, const shape::Type& base) {
  if (!refines(declared, base)) {
    throw std::logic_error("member `" + std::string(key) + "` is declared " + declared.text() +
                           ", which its C++ type (" + base.text() + ") does not allow");
  }
}

}  // namespace mg::ipc::replies
