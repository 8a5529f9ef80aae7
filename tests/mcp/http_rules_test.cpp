#include "mcp/http_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mg::mcp {
namespace {

struct TextCase {
  const char* value;
  bool expected;
};

TEST(McpHttpRules, OriginsOfTheLoopbackPageOnly) {
  const TextCase cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:47822", true},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1", true},
      {"https://localhost:443", true},
      // An origin is scheme, host and port: nothing may follow.
      {"https://localhost/", false},
      {"http://127.0.0.1/x", false},
      {"http://127.0.0.1:80@evil.com", false},
      {"http://localhost:3000@evil.com", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1:123456", false},
      {"http://127.0.0.1?x", false},
      {"http://127.0.0.1#x", false},
      // Host names that only start like the loopback ones are other hosts.
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhostx", false},
      {"https://127.0.0.10", false},
      {"http://evil.example", false},
      {"null", false},
      {"", false},
      {"HTTP://127.0.0.1", false},
      {"http://[::1]:47822", false},
      {"ftp://127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_origin(c.value), c.expected) << c.value;
}

TEST(McpHttpRules, HostIsOurOwnAddress) {
  const TextCase cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:4000", true},
      {"localhost:4000", true},
      {"LocalHost", true},
      {"127.0.0.1:4001", false},
      {"127.0.0.1:", false},
      {"evil.example:4000", false},
      {"localhost.evil", false},
      {"[::1]:4000", false},
      {"127.0.0.1:4000x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_host(c.value, 4000), c.expected) << c.value;
}

TEST(McpHttpRules, BearerIsTheExactStoredToken) {
  const std::string token(64, 'a');
  const TextCase cases[] = {
      {"Bearer aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
      {"bearer aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"Bearer  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"Bearer aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"Bearer aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false},
      {"Bearer ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_matches(c.value, token), c.expected) << c.value;
  // An empty stored token admits nothing, "Bearer " included.
  EXPECT_FALSE(bearer_matches("Bearer ", ""));
  EXPECT_FALSE(bearer_matches("Bearer", ""));
}

TEST(McpHttpRules, JsonMediaTypes) {
  const TextCase cases[] = {
      {"application/json", true},   {"application/json; charset=utf-8", true},
      {"Application/JSON", true},   {"application/vnd.api+json", true},
      {" application/json ", true}, {"application/+json", false},
      {"text/json", false},         {"text/plain", false},
      {"application/jsonx", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_media_type(c.value), c.expected) << c.value;
}

TEST(McpHttpRules, HeaderTextIsVisibleAsciiOrTab) {
  EXPECT_TRUE(is_header_text("Bearer abc\tdef"));
  EXPECT_FALSE(is_header_text("http://127.0.0.1\x7f"));
  EXPECT_FALSE(is_header_text("http://caf\xc3\xa9"));
}

TEST(McpHttpRules, BodyNestingIsLimited) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_body(nested(127)).value.has_value());
  auto too_deep = parse_json_body(nested(128));
  EXPECT_FALSE(too_deep.value.has_value());
  EXPECT_FALSE(too_deep.error.empty());
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(parse_json_body("[\"" + std::string(500, '[') + "\"]").value.has_value());
  auto broken = parse_json_body("{\"id\": 1,");
  EXPECT_FALSE(broken.value.has_value());
  EXPECT_FALSE(broken.error.empty());
  auto scalar = parse_json_body("5");
  ASSERT_TRUE(scalar.value.has_value());
  EXPECT_EQ(*scalar.value, 5);
}

}  // namespace
}  // namespace mg::mcp
