#pragma once
// The JSON type of an AppError as AppError::to_json writes it, for a reply
// record with an error member:
//
//   member("errors", list(app_error()))
//
// {code, params, detail}: params maps names to texts, detail is null when
// absent. The record's sample is an error with one parameter.

#include <memory>

#include "core/json.hpp"

#include "core/error.hpp"
#include "ipc/shape.hpp"

namespace mg::ipc::shape {

inline Type app_error() {
  static const auto info = std::make_shared<const RecordInfo>(RecordInfo{
      "AppError",
      [] {
        return RecordShape{
            "AppError",
            {member("code", string()), member("params", map(string())), member("detail", nullable(string()))}};
      },
      [] { return AppError("conn.notConnected").with_param("connId", "c1").to_json(); }});
  return record(info);
}

}  // namespace mg::ipc::shape
