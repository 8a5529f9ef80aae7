/*
 * Builds type descriptions, prints them in TypeScript form, gathers the records and named unions
 * they reach, and measures JSON values against them. A description is a tree: the builder
 * functions make its nodes, and text(), the collectors and conforms() each walk it by recursion on
 * element and alternatives. A record node holds a function that yields its members, so they are
 * looked up only when a walk asks for them. That lets a record refer to itself: text() stops at
 * the record's name, and collect_records() stops at a name it already holds.
 */
#include "ipc/shape.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace mg::ipc::shape {
namespace {

// The element sits behind a shared pointer to const because a Type cannot contain itself by value;
// copies of the result share that one subtree.
Type wrap(Kind kind, Type element) {
  Type t;
  t.kind = kind;
  t.element = std::make_shared<const Type>(std::move(element));
  return t;
}

// The JSON kind of a value, as a fault names it.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    // Binary and discarded values, the only kinds left, end up here.
    default:
      return "bytes";
  }
}

const char* presence_text(Presence p) {
  switch (p) {
    case Presence::required:
      return "required";
    case Presence::optional:
      return "optional";
    case Presence::omissible:
      return "omissible";
  }
  return "required";
}

}  // namespace

Type simple(Kind kind) {
  Type t;
  t.kind = kind;
  return t;
}

Type unknown() { return simple(Kind::unknown); }
Type null() { return simple(Kind::null); }
Type string() { return simple(Kind::string); }
Type number() { return simple(Kind::number); }
Type boolean() { return simple(Kind::boolean); }
Type json() { return simple(Kind::json); }
Type channel() { return simple(Kind::channel); }
Type channel(Type message) { return wrap(Kind::channel, std::move(message)); }
// An empty list gives a plain string: text() and conforms() both read empty texts as no
// restriction.
Type texts(std::vector<std::string> values) {
  Type t = simple(Kind::string);
  t.texts = std::move(values);
  return t;
}
Type list(Type element) { return wrap(Kind::list, std::move(element)); }
Type nullable(Type element) { return wrap(Kind::nullable, std::move(element)); }
Type map(Type element) { return wrap(Kind::map, std::move(element)); }
// `info` must not be null, since text(), the collectors' record walk and conforms() dereference it
// untested.
Type record(std::shared_ptr<const RecordInfo> info) {
  Type t = simple(Kind::record);
  t.record = std::move(info);
  return t;
}

Type either(std::vector<Type> alternatives) {
  Type t = simple(Kind::either);
  t.alternatives = std::move(alternatives);
  return t;
}

Type named_texts(std::string name, std::vector<std::string> values) {
  Type t = texts(std::move(values));
  t.name = std::move(name);
  return t;
}

Type named_union(std::string name, std::vector<Type> alternatives) {
  Type t = either(std::move(alternatives));
  t.name = std::move(name);
  return t;
}

// The sample is left empty, and so is blank by its default; calling either would throw
// std::bad_function_call, so a user of RecordInfo tests them first.
Type described(std::string name, std::function<RecordShape()> shape) {
  return record(std::make_shared<const RecordInfo>(RecordInfo{std::move(name), std::move(shape), nullptr}));
}

std::string Type::text() const {
  switch (kind) {
    case Kind::unknown:
      return "unknown";
    case Kind::null:
      return "null";
    case Kind::string: {
      if (texts.empty()) return "string";
      if (!name.empty()) return name;
      std::string out;
      for (const std::string& t : texts) {
        if (!out.empty()) out += " | ";
        // dump() adds the quotes and escapes, so the texts a and b come out as "a" | "b".
        out += Json(t).dump();
      }
      return out;
    }
    case Kind::number:
      return "number";
    case Kind::boolean:
      return "boolean";
    case Kind::json:
      return "Json";
    case Kind::channel:
      return element ? "Channel<" + element->text() + ">" : "Channel";
    case Kind::record:
      return record->name;
    case Kind::nullable:
      return element->text() + " | null";
    case Kind::map:
      return "Record<string, " + element->text() + ">";
    case Kind::either: {
      if (!name.empty()) return name;
      std::string out;
      for (const Type& t : alternatives) {
        if (!out.empty()) out += " | ";
        out += t.text();
      }
      return out;
    }
    case Kind::list: {
      // In TypeScript [] binds tighter than |, so a list of string | null needs (string | null)[];
      // without parentheses only null would be the array. A single fixed text or a named set of
      // texts prints as one term and needs none.
      const bool union_inside = element->kind == Kind::nullable || element->kind == Kind::either ||
                                (element->kind == Kind::string && element->texts.size() > 1 && element->name.empty());
      return union_inside ? "(" + element->text() + ")[]" : element->text() + "[]";
    }
  }
  return "unknown";
}

void collect_records(const Type& type, std::map<std::string, std::shared_ptr<const RecordInfo>>& out) {
  if (type.element) collect_records(*type.element, out);
  for (const Type& t : type.alternatives) collect_records(t, out);
  if (type.kind != Kind::record || out.contains(type.record->name)) return;
  // Entered before its members are visited: a record that holds a list of itself then meets its
  // own name above and returns, where the reverse order would recurse without end.
  out.emplace(type.record->name, type.record);
  for (const Member& m : type.record->shape().members) collect_records(m.type, out);
}

void collect_unions(const Type& type, std::map<std::string, Type>& out) {
  if (type.element) collect_unions(*type.element, out);
  for (const Type& t : type.alternatives) collect_unions(t, out);
  // emplace keeps the first type met under a name; a later one with the same name is dropped
  // without comparison.
  if ((type.kind == Kind::either || type.kind == Kind::string) && !type.name.empty()) out.emplace(type.name, type);
}

// Each level returns its own list and the caller appends it, so one call reports faults from all
// branches. The path grows on the way down: a number as second entry of a string list under tags
// gives "$.tags[1]: expected string, found number".
std::vector<std::string> conforms(const Type& type, const Json& value, const std::string& path) {
  std::vector<std::string> faults;
  auto fault = [&](std::string_view expected) {
    faults.push_back(path + ": expected " + std::string(expected) + ", found " + found(value));
  };
  switch (type.kind) {
    case Kind::unknown:
      faults.push_back(path + ": the type is not described");
      break;
    case Kind::null:
      if (!value.is_null()) fault("null");
      break;
    case Kind::string:
      if (!value.is_string()) {
        fault("string");
      } else if (!type.texts.empty() &&
                 std::find(type.texts.begin(), type.texts.end(), value.get<std::string>()) == type.texts.end()) {
        faults.push_back(path + ": expected " + type.text() + ", found " + value.dump());
      }
      break;
    case Kind::number:
      if (!value.is_number()) fault("number");
      break;
    case Kind::boolean:
      if (!value.is_boolean()) fault("boolean");
      break;
    case Kind::json:
      break;
    case Kind::channel:
      if (!value.is_string()) fault("a channel");
      break;
    case Kind::nullable:
      // Null is accepted before the element is consulted; anything else is judged by the element
      // alone, under the same path.
      if (!value.is_null()) faults = conforms(*type.element, value, path);
      break;
    case Kind::either:
      // Each alternative is tried in full and its faults discarded, so a mismatch deep inside a
      // union shows as one fault at the union's own path. With no alternatives, every value fails.
      if (std::none_of(type.alternatives.begin(), type.alternatives.end(),
                       [&](const Type& t) { return conforms(t, value, path).empty(); })) {
        fault(type.text());
      }
      break;
    case Kind::list:
      if (!value.is_array()) {
        fault("array");
        // Leaving here matters: indexing a value that is not an array by position throws.
        break;
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto inner = conforms(*type.element, value[i], path + "[" + std::to_string(i) + "]");
        faults.insert(faults.end(), inner.begin(), inner.end());
      }
      break;
    case Kind::map:
      if (!value.is_object()) {
        fault("object");
        break;
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto inner = conforms(*type.element, it.value(), path + "." + it.key());
        faults.insert(faults.end(), inner.begin(), inner.end());
      }
      break;
    case Kind::record: {
      if (!value.is_object()) {
        fault(type.record->name);
        break;
      }
      // shape() returns by value, so one copy serves both passes: the first finds undeclared keys,
      // the second checks the declared members in table order.
      const RecordShape shape = type.record->shape();
      for (auto it = value.begin(); it != value.end(); ++it) {
        const bool declared =
            std::any_of(shape.members.begin(), shape.members.end(), [&](const Member& m) { return m.key == it.key(); });
        if (!declared) faults.push_back(path + "." + it.key() + ": not a member of " + shape.name);
      }
      for (const Member& m : shape.members) {
        auto it = value.find(m.key);
        if (it == value.end()) {
          if (m.presence == Presence::required) faults.push_back(path + "." + m.key + ": missing");
          continue;
        }
        // Only an optional member takes null as absence. An omissible one goes on to its type, so
        // null for an omissible number is a fault, while null for number | null passes.
        if (m.presence == Presence::optional && it->is_null()) continue;
        auto inner = conforms(m.type, *it, path + "." + m.key);
        faults.insert(faults.end(), inner.begin(), inner.end());
      }
      break;
    }
  }
  return faults;
}

Json to_json(const RecordShape& shape) {
  // An array, so the members keep their declared order, which the keys of a JSON object need not
  // do.
  Json members = Json::array();
  for (const Member& m : shape.members) {
    Json row = Json::object();
    row["key"] = m.key;
    row["type"] = m.type.text();
    row["presence"] = presence_text(m.presence);
    if (!m.note.empty()) row["note"] = m.note;
    members.push_back(std::move(row));
  }
  Json out = Json::object();
  out["name"] = shape.name;
  out["members"] = std::move(members);
  return out;
}

}  // namespace mg::ipc::shape
