// An approval request nobody answers: the agent is told that the wait ran
// out, never that the user refused.

#include <future>

#include "mcp/tool_call.hpp"
#include "mcp_fixture.hpp"

namespace mg::mcp::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(EndpointTest, AnUnansweredApprovalIsReportedAsATimeoutNotADenial) {
  set_mode(ai::ApprovalMode::ask);
  open_unreachable_connection();
  Json arguments{{"documents", R"([{"a": 1}])"}};
  auto unanswered = mcp_call_tool(harness.app(), "insert_documents", arguments, CancelToken{}, 300ms);
  EXPECT_TRUE(unanswered.failed);
  EXPECT_EQ(unanswered.text, kApprovalTimeoutText);

  // A refusal within the wait stays the user's refusal.
  auto refused = std::async(std::launch::async, [&] {
    return mcp_call_tool(harness.app(), "insert_documents", arguments, CancelToken{}, 20s);
  });
  auto approval = wait_events("agent-approval", 2);
  ASSERT_EQ(approval.size(), 2u);
  ASSERT_TRUE(harness.call("ai_approve", {{"requestId", approval[1]["requestId"]}, {"approved", false}}).has_value());
  auto answer = refused.get();
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.text, ai::kDenialText);
}

}  // namespace
}  // namespace mg::mcp::testing
