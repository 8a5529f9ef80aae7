#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/json_text.hpp"
#include "mcp/protocol.hpp"

namespace mg::mcp {
namespace {

using Json = mg::Json;

// The reply written directly as text must be byte for byte what the JSON
// writer makes of the same reply as a tree: agents and their SDKs see one
// form whichever road answered.
TEST(McpReplyText, CallResultIsTheWritersTextOfTheEnvelope) {
  const std::vector<std::string> texts = {
      "",
      "[]",
      "[\n  {\n    \"connection_id\": \"a\\\\b\",\n    \"focused\": true\n  }\n]",
      "tab\there, return\r, feed\f, bell\a, backspace\b, nul " + std::string(1, '\0') + " unit \x1f del \x7f",
      "quote \" and backslash \\ and slash /",
      "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8d\x83",
      // Not UTF-8: the writer puts a replacement character in its place.
      "bad \xff byte, cut \xe2\x80 sequence, lone \x80",
  };
  const std::vector<Json> ids = {Json(7),
                                 Json(-3),
                                 Json(18446744073709551615ull),
                                 Json("req-1"),
                                 Json("quote\"id"),
                                 Json(nullptr),
                                 Json(1.5),
                                 Json{{"b", 1}, {"a", Json::array({true})}}};
  for (const auto& id : ids) {
    for (const auto& text : texts) {
      for (bool failed : {false, true}) {
        Json content = Json::object();
        content["type"] = "text";
        content["text"] = text;
        Json result = Json::object();
        result["content"] = Json::array({content});
        result["isError"] = failed;
        Json envelope = Json::object();
        envelope["jsonrpc"] = "2.0";
        envelope["id"] = id;
        envelope["result"] = result;
        EXPECT_EQ(call_result_text(id, ai::ToolCallResult{text, failed}), ipc::json_text(envelope))
            << "id " << id.dump() << ", text " << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
      }
    }
  }
}

}  // namespace
}  // namespace mg::mcp
