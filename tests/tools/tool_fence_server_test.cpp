// The write tools and the fence of a cancelled job's last batches, through
// the tool-call road the copilot and the MCP endpoint share: an insert or
// an update waits for a held fence, is listed as waiting, and writes once
// the fence lifts; a wait the user cancels ends the call with
// "docs.fenceWaitCancelled" and writes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "state/write_fence.hpp"
#include "tools/tools_fixture.hpp"

namespace mg::tools::testing {
namespace {

using namespace std::chrono_literals;
using mg::testing::wait_until;

// One write tool: its arguments, the name its wait goes by, and what the
// collection holds once it wrote (documents, and those with w: 1) after
// seed(coll, 3).
struct WriteTool {
  const char* tool;
  const char* writer;
  Json args;
  std::int64_t documents_after;
  std::int64_t marked_after;
  // The call's answer once it wrote.
  std::function<std::string(const std::string& ns)> answer;
};

std::vector<WriteTool> write_tools() {
  return {
      {"insert_documents", "toolInsert", Json{{"documents", "[{_id: 10, w: 1}, {_id: 11, w: 1}]"}}, 5, 2,
       [](const std::string& ns) { return "2 document(s) inserted into " + ns + "."; }},
      {"update_documents", "toolUpdate", Json{{"filter", "{}"}, {"update", "{$set: {w: 1}}"}, {"multi", true}}, 3, 3,
       [](const std::string& ns) { return "3 matched, 3 modified in " + ns + "."; }},
  };
}

struct Caller {
  const char* name;
  ai::ToolSource source;
};

const std::vector<Caller> kCallers{{"copilot", ai::ToolSource::copilot}, {"mcp", ai::ToolSource::mcp}};

class ToolFence : public ToolsOnServer {
 protected:
  std::int64_t count(const std::string& coll, const std::string& filter = "{}") {
    return ok_json("count", {{"filter", filter}}, coll)["count"].get<std::int64_t>();
  }

  // The call of `w` on `coll` as `caller` makes it, started on a thread of
  // its own.
  std::future<ai::ToolCallResult> start(const WriteTool& w, const Caller& caller, const std::string& coll) {
    Json args = w.args;
    args["connection_id"] = kConn;
    args["database"] = db_;
    args["collection"] = coll;
    return std::async(std::launch::async, [this, args, tool = std::string(w.tool), source = caller.source] {
      return call(tool, args, ai::kApprovalWait, source);
    });
  }

  // The application's fences, which its connection's writes wait for.
  state::WriteFences& fences() { return *harness_.runtime()->fences(); }

  // The one wait in progress, once there is one.
  std::optional<state::FenceWait> waiting() {
    std::optional<state::FenceWait> found;
    EXPECT_TRUE(wait_until(
        [&] {
          auto waits = fences().fence_waits();
          if (waits.empty()) return false;
          found = waits.front();
          return true;
        },
        20s))
        << "the call did not wait for the fence";
    return found;
  }
};

// A cancelled import's batches into the collection are still unanswered
// (their fence held): each write tool waits for them, however long, listed
// with the namespace, the job and the writer; once the fence lifts it
// writes and answers as usual.
TEST_F(ToolFence, WriteToolsWaitForAHeldFenceThenWrite) {
  int n = 0;
  for (const Caller& caller : kCallers) {
    for (const WriteTool& w : write_tools()) {
      SCOPED_TRACE(std::string(w.tool) + " from the " + caller.name);
      const std::string coll = "held" + std::to_string(n++);
      seed(coll, 3);
      // Released before the call is waited for on any way out.
      std::future<ai::ToolCallResult> written;
      state::FenceHold hold = fences().hold_fence({db_, coll, mongo::Writer::import, 1000});
      written = start(w, caller, coll);
      auto wait = waiting();
      ASSERT_TRUE(wait.has_value());
      EXPECT_EQ(state::writer_name(wait->writer), w.writer);
      EXPECT_EQ(wait->fence.ns(), db_ + "." + coll);
      EXPECT_EQ(wait->fence.what, mongo::Writer::import);
      EXPECT_EQ(wait->fence.documents, 1000U);
      EXPECT_EQ(written.wait_for(700ms), std::future_status::timeout) << "the tool did not wait for the fence";
      EXPECT_EQ(count(coll, "{w: 1}"), 0) << "the tool wrote while the fence held";
      hold.release();
      ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
      const ai::ToolCallResult result = written.get();
      ASSERT_FALSE(result.failed) << result.text;
      EXPECT_EQ(result.text, w.answer(db_ + "." + coll));
      EXPECT_EQ(items_.back().status, ai::ToolStatus::done);
      EXPECT_EQ(count(coll), w.documents_after);
      EXPECT_EQ(count(coll, "{w: 1}"), w.marked_after);
      EXPECT_TRUE(fences().fence_waits().empty());
    }
  }
}

// A wait the user cancels, by the command the interface sends or in the
// program, ends the call at once: it fails with "docs.fenceWaitCancelled"
// naming the fenced namespace and the job, and writes nothing, even once
// the fence lifts. A fence on the whole database (a held database drop)
// holds a write to any of its collections.
TEST_F(ToolFence, ACancelledWaitEndsTheCallAndWritesNothing) {
  struct Cancel {
    const char* how;
    std::function<bool(const std::string& wait_id)> cancel;
  };
  const std::vector<Cancel> cancels{
      {"fence_wait_cancel",
       [this](const std::string& id) {
         return harness_.ok("fence_wait_cancel", {{"waitId", id}}).get<bool>();
       }},
      {"cancel_fence_wait", [this](const std::string& id) { return fences().cancel_fence_wait(id); }},
  };
  int n = 0;
  for (const Caller& caller : kCallers) {
    for (const WriteTool& w : write_tools()) {
      for (const Cancel& c : cancels) {
        for (const bool whole_database : {false, true}) {
          const std::string coll = "cancelled" + std::to_string(n++);
          SCOPED_TRACE(std::string(w.tool) + " from the " + caller.name + ", cancelled by " + c.how +
                       (whole_database ? ", the database fenced" : ""));
          seed(coll, 3);
          const state::FencedNamespace fence{db_, whole_database ? "" : coll, mongo::Writer::restore, 7};
          std::future<ai::ToolCallResult> written;
          state::FenceHold hold = fences().hold_fence(fence);
          written = start(w, caller, coll);
          auto wait = waiting();
          ASSERT_TRUE(wait.has_value());
          EXPECT_EQ(state::writer_name(wait->writer), w.writer);
          EXPECT_EQ(wait->fence.ns(), fence.ns());
          EXPECT_TRUE(c.cancel(wait->wait_id));
          ASSERT_EQ(written.wait_for(20s), std::future_status::ready) << "the cancelled wait went on";
          const ai::ToolCallResult result = written.get();
          EXPECT_TRUE(result.failed) << "the tool wrote past a cancelled wait: " << result.text;
          EXPECT_EQ(result.text.rfind("docs.fenceWaitCancelled", 0), 0U) << result.text;
          EXPECT_NE(result.text.find("ns=" + fence.ns()), std::string::npos) << result.text;
          EXPECT_NE(result.text.find("what=restore"), std::string::npos) << result.text;
          EXPECT_EQ(items_.back().status, ai::ToolStatus::error);
          // The wait is over: cancelling it again finds nothing.
          EXPECT_FALSE(c.cancel(wait->wait_id));
          EXPECT_TRUE(fences().fence_waits().empty());
          hold.release();
          EXPECT_EQ(count(coll), 3) << "a cancelled tool wrote";
          EXPECT_EQ(count(coll, "{w: 1}"), 0) << "a cancelled tool wrote";
        }
      }
    }
  }
}

}  // namespace
}  // namespace mg::tools::testing
