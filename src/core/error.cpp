/*
 * Fills, stores and prints the error record, and turns foreign failures into it. System errors
 * pass through one helper that adds a reason the interface can word; exceptions are unwrapped if
 * they carry a record, or else flattened to text. The JSON form can be read back, whereas the
 * plain and debug forms are for reading only.
 */
#include "core/error.hpp"

#include <cerrno>

#include "core/json.hpp"

namespace mg {

AppError& AppError::with_param(std::string key, std::string value) & {
  params_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

AppError& AppError::with_detail(std::string text) & {
  detail_ = std::move(text);
  return *this;
}

mg::Json AppError::to_json() const {
  mg::Json out = mg::Json::object();
  out["code"] = code_;
  mg::Json params = mg::Json::object();
  // std::map iterates in byte-wise key order, which is the required order.
  for (const auto& [k, v] : params_) params[k] = v;
  out["params"] = std::move(params);
  out["detail"] = detail_ ? mg::Json(*detail_) : mg::Json(nullptr);
  return out;
}

// Only the code is required: without a string there, the whole value becomes the detail of an
// "other" error. Params that aren't an object and a detail that isn't a string are skipped.
AppError AppError::from_json(const mg::Json& value) {
  if (!value.is_object() || !value.contains("code") || !value["code"].is_string()) {
    return other_error("not an error record: " + value.dump());
  }
  AppError e(value["code"].get<std::string>());
  if (auto it = value.find("params"); it != value.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      // A value that isn't a string is kept as its JSON text, so the number 5 becomes "5".
      e.with_param(k, v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
  if (auto it = value.find("detail"); it != value.end() && it->is_string()) {
    e.with_detail(it->get<std::string>());
  }
  return e;
}

// Keys and values go in unescaped, so one that contains ", " or "=" looks like a separator here;
// to_debug quotes them.
std::string AppError::to_text() const {
  std::string out = code_;
  if (!params_.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [k, v] : params_) {
      if (!first) out += ", ";
      first = false;
      out += k;
      out += '=';
      out += v;
    }
    out += ')';
  }
  if (detail_) {
    out += ": ";
    out += *detail_;
  }
  return out;
}

std::string AppError::to_debug() const {
  // Dumping as JSON escapes quotes and control characters, which keeps the borders of each string
  // visible.
  auto quote = [](const std::string& s) { return mg::Json(s).dump(); };
  std::string out = "AppError { code: " + quote(code_) + ", params: {";
  bool first = true;
  for (const auto& [k, v] : params_) {
    out += first ? "" : ", ";
    first = false;
    out += quote(k) + ": " + quote(v);
  }
  out += "}, detail: ";
  out += detail_ ? "Some(" + quote(*detail_) + ")" : std::string("None");
  out += " }";
  return out;
}

namespace {

// The name of a common file failure of the system, which the interface words
// in its language from the parameter "reason"; empty for any other number.
std::string_view io_reason(int err) {
  switch (err) {
    case ENOENT:
      return "notFound";
    case EACCES:
    case EPERM:
      return "denied";
    case EEXIST:
      return "exists";
    case EISDIR:
      return "isFolder";
    case ENOTDIR:
      return "notFolder";
    case ENOSPC:
    case EDQUOT:
      return "noSpace";
    case EROFS:
      return "readOnly";
    case ENAMETOOLONG:
      return "nameTooLong";
    case EMFILE:
    case ENFILE:
      return "tooManyFiles";
    case ENOTEMPTY:
      return "notEmpty";
    case EBUSY:
      return "busy";
    case ELOOP:
      return "linkLoop";
    default:
      return {};
  }
}

// "io" with the detail, and the reason when the error is one of the system's common ones.
AppError io_with_reason(const std::error_code& ec, std::string detail) {
  AppError error = AppError("io").with_detail(std::move(detail));
  // An error number has its errno meaning only in these two categories; in another one the same
  // number may stand for something else, so no reason is given.
  const bool system = ec.category() == std::generic_category() || ec.category() == std::system_category();
  if (auto reason = system ? io_reason(ec.value()) : std::string_view(); !reason.empty()) {
    error.with_param("reason", std::string(reason));
  }
  return error;
}

}  // namespace

AppError io_error(const std::error_code& ec) { return io_with_reason(ec, ec.message()); }

AppError io_error(const std::error_code& ec, std::string_view path) {
  // The path goes into the detail for plain text and into a parameter of its own, so a message can
  // place it without parsing the detail.
  return io_with_reason(ec, ec.message() + " (" + std::string(path) + ")").with_param("path", std::string(path));
}

AppError json_error(std::string_view message) { return AppError("json").with_detail(std::string(message)); }

AppError keyring_error(std::string_view message) { return AppError("keyring").with_detail(std::string(message)); }

AppError other_error(std::string_view message) { return AppError("other").with_detail(std::string(message)); }

namespace {
// Recurses from the outermost exception inwards, adding to the same string: "load" wrapping "open"
// gives "load: open". rethrow_if_nested does nothing when there is no nested cause, which ends the
// recursion.
void append_chain(const std::exception& e, std::string& out) {
  if (!out.empty()) out += ": ";
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    append_chain(inner, out);
  } catch (...) {
    out += ": unknown error";
  }
}
}  // namespace

AppError app_error_from_exception(const std::exception& e) {
  // Only the outermost exception is unwrapped. An AppErrorException nested inside another adds
  // just its text to the chain, and its code and params are not carried over.
  if (const auto* carried = dynamic_cast<const AppErrorException*>(&e)) return carried->error();
  std::string text;
  append_chain(e, text);
  return other_error(text);
}

AppError app_error_from_current_exception() {
  try {
    // Rethrows the exception being handled to regain its type. With none being handled, a bare
    // throw ends the program through std::terminate, so call this only from within a handler.
    throw;
  } catch (const std::exception& e) {
    return app_error_from_exception(e);
  } catch (...) {
    return other_error("unknown error");
  }
}

}  // namespace mg
