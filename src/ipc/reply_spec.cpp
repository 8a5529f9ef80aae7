#include "ipc/reply_spec.hpp"

#include <algorithm>

namespace mg::ipc::replies {

bool refines(const shape::Type& declared, const shape::Type& base) {
  using shape::Kind;
  if (base.kind == Kind::json) return true;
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
