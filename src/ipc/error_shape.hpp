#pragma once
// The JSON type of an AppError as AppError::to_json writes it, for a reply
// record's member that holds one: {code, params, detail}.
//
//   member("error", nullable(ipc::shape::app_error()))

#include <memory>

#include "core/error.hpp"
#include "core/json.hpp"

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
      [] { return AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed").to_json(); }});
  return record(info);
}

}  // namespace mg::ipc::shape
