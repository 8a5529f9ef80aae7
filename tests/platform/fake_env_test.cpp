/*
 * Checks the test doubles that stand in for the platform's seams: a scripted HTTP client and an
 * environment that refuses outward calls. The first test drives a transfer through a table of
 * possible endings and compares the delivered pieces, the result and the kept request. The second
 * covers a script that fails and one that edits a request before passing it to another scripted
 * client. The last expects a failure result, not an exception, from HTTP, processes and terminals.
 */
#include "fake_env.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mg::testing {
namespace {

// The scripted client keeps the seam's word: the pieces in order, a stop by
// the receiver, a cancelled token and the body cap end the transfer as the
// system's client ends it, and every request is kept.
TEST(ScriptedHttp, KeepsTheSeamsWord) {
  struct Case {
    const char* name;
    std::uint64_t max_body;
    bool stop_at_head;
    int stop_after_pieces;  // -1: never
    bool cancelled;
    std::vector<std::string> pieces;
    std::optional<platform::HttpFailure> failure;
  };
  // Ten bytes in pieces of four arrive as 4, 4 and 2. Under a cap of 6 the second piece is cut to
  // "ef", which is still delivered before the failure; a body of exactly 10 bytes fits a cap of
  // 10.
  const Case cases[] = {
      {"whole", 100, false, -1, false, {"abcd", "efgh", "ij"}, std::nullopt},
      {"stopped at the head", 100, true, -1, false, {}, platform::HttpFailure::stopped},
      {"stopped at a piece", 100, false, 1, false, {"abcd", "efgh"}, platform::HttpFailure::stopped},
      {"cancelled", 100, false, -1, true, {}, platform::HttpFailure::cancelled},
      {"over the cap", 6, false, -1, false, {"abcd", "ef"}, platform::HttpFailure::too_large},
      {"at the cap", 10, false, -1, false, {"abcd", "efgh", "ij"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = ScriptedHttp::replying(201, "abcdefghij", 4);
    platform::HttpRequest request;
    request.url = "https://feed.test/x";
    request.max_body = c.max_body;
    CancelToken token;
    if (c.cancelled) token.cancel();
    std::optional<long> status;
    std::vector<std::string> pieces;
    platform::BodyReceiver receiver;
    receiver.on_head = [&](const platform::HttpHead& head) {
      status = head.status;
      return !c.stop_at_head;
    };
    receiver.on_chunk = [&](std::string_view piece) {
      pieces.emplace_back(piece);
      // The piece is recorded before the answer, so a refused piece still counts. With 1, the
      // first call compares 1 with 2 and goes on, and the second compares 2 with 2 and stops. With
      // -1 the comparison is with 0, which the size never equals here.
      return static_cast<int>(pieces.size()) != c.stop_after_pieces + 1;
    };
    auto result = http->stream(request, token, receiver);
    EXPECT_EQ(pieces, c.pieces);
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.failure);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->status, 201);
      EXPECT_EQ(result->url, request.url);
      EXPECT_EQ(status, 201);
    }
    // Holds for the cancelled case too: a request is kept even if nothing was delivered.
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(http->requests()[0].url, request.url);
  }
}

// A failing script fails every request; a forwarding one hands the request,
// as its edit leaves it, to the client behind it.
TEST(ScriptedHttp, FailsOrForwards) {
  auto down = ScriptedHttp::failing(platform::HttpFailure::transport, "no route");
  platform::HttpRequest request;
  request.url = "https://feed.test/x";
  auto sent = down->send(request, CancelToken());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, platform::HttpFailure::transport);
  EXPECT_EQ(sent.error().message, "no route");

  auto behind = ScriptedHttp::replying(200, "0123456789");
  // The lowered cap acts in the client behind: ten bytes against 4 fail there, and that error
  // comes back through the forwarding client.
  auto capped = ScriptedHttp::forwarding(behind, [](platform::HttpRequest& r) { r.max_body = 4; });
  auto answer = capped->send(request, CancelToken());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, platform::HttpFailure::too_large);
  ASSERT_EQ(behind->requests().size(), 1u);
  EXPECT_EQ(behind->requests()[0].max_body, 4u);
  // The forwarding client keeps the request as the caller gave it, before the edit.
  EXPECT_EQ(capped->requests()[0].max_body, request.max_body);
}

// The closed Env reaches no network, program or terminal.
TEST(ClosedEnv, RefusesEveryOutwardSeam) {
  auto env = closed_env();
  platform::HttpRequest request;
  request.url = "https://feed.test/x";
  auto sent = env->http->send(request, CancelToken());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, platform::HttpFailure::transport);
  auto ran = env->processes->run({.program = "/bin/true"}, platform::RunLimits{}, CancelToken());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, platform::ProcessFailure::spawn);
  auto opened = env->ptys->open({.program = "/bin/sh"}, platform::PtySize{});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, platform::PtyFailure::spawn);
}

}  // namespace
}  // namespace mg::testing
