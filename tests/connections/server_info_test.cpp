// The server summary read from "hello" and "buildInfo" replies. The replies
// are written in the shapes servers send: a standalone server, a
// replica-set member, a router, and replies with odd or missing fields that
// the test server cannot produce.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "connections/connection_probe.hpp"
#include "data/reply_util.hpp"

namespace mg::connections {
namespace {

using data::testing::doc;

TEST(ServerInfo, ReadFromReplies) {
  struct Case {
    const char* name;
    const char* hello;
    const char* build_info;
    const char* expected;
  };
  const Case cases[] = {
      {"standalone", R"({"isWritablePrimary": true, "maxWireVersion": 21, "ok": 1.0})",
       R"({"version": "7.0.2", "gitVersion": "abc", "ok": 1.0})",
       R"({"version":"7.0.2","topology":"Standalone","hosts":[],"setName":null})"},
      {"replica set member",
       R"({"hosts": ["a:27017", "b:27017", "c:27017"], "setName": "rs0", "isWritablePrimary": true, "ok": 1})",
       R"({"version": "6.0.12", "ok": 1})",
       R"({"version":"6.0.12","topology":"ReplicaSet","hosts":["a:27017","b:27017","c:27017"],"setName":"rs0"})"},
      {"router reporting a set name", R"({"msg": "isdbgrid", "setName": "cfg", "ok": 1})", R"({"version": "7.0.0"})",
       R"({"version":"7.0.0","topology":"Sharded","hosts":[],"setName":"cfg"})"},
      {"non-string hosts are skipped", R"({"hosts": ["a:1", 5, "b:2"], "setName": "rs"})", R"({"version": "5.0"})",
       R"({"version":"5.0","topology":"ReplicaSet","hosts":["a:1","b:2"],"setName":"rs"})"},
      {"no version", R"({})", R"({"ok": 1})", R"({"version":"?","topology":"Standalone","hosts":[],"setName":null})"},
      {"version of another type", R"({"msg": "isdbgridX", "setName": 3, "hosts": "a:1"})", R"({"version": 7})",
       R"({"version":"?","topology":"Standalone","hosts":[],"setName":null})"},
  };
  for (const Case& c : cases) {
    auto hello = doc(c.hello);
    auto build_info = doc(c.build_info);
    EXPECT_EQ(mg::Json(server_info_from_replies(hello.get(), build_info.get())).dump(), c.expected) << c.name;
  }
}

TEST(ServerInfo, ConnectResultKeysInOrder) {
  ConnectResult result{"0b7c1c1e-8f6e-4d5a-9a3b-2c1d0e9f8a7b", " my db ", {"7.0", "Standalone", {}, std::nullopt}};
  EXPECT_EQ(mg::Json(result).dump(), R"({"connId":"0b7c1c1e-8f6e-4d5a-9a3b-2c1d0e9f8a7b","name":" my db ","server":)"
                                     R"({"version":"7.0","topology":"Standalone","hosts":[],"setName":null}})");
}

TEST(ServerInfo, DisplayName) {
  EXPECT_EQ(display_name(" prod ", "mongodb://h:1/"), " prod ");
  EXPECT_EQ(display_name(std::nullopt, "mongodb://u:pw@h1:1,h2:2/db?x=1"), "h1:1,h2:2");
  // Blank in the Unicode sense: spaces, a tab and a no-break space.
  EXPECT_EQ(display_name(" \t\u00a0", "mongodb://u:pw@h1:1/"), "h1:1");
}

}  // namespace
}  // namespace mg::connections
