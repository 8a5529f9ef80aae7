#include "tools/database_tools.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "ai/text.hpp"
#include "bson/extended_json.hpp"
#include "core/executor.hpp"
#include "core/oneshot.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/arguments.hpp"
#include "tools/catalogue.hpp"
#include "tools/executor.hpp"
#include "tools/guards.hpp"
#include "tools/output.hpp"
#include "tools/readiness.hpp"
#include "tools/visible_text.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// The documents of an insert as the tool will read them: their count and
// every one of them as relaxed Extended JSON, so the user approves nothing
// unseen; none when the text does not parse (the card then shows it as
// sent).
std::optional<Json> documents_row(const Json& arguments) {
  auto text = tool_arg_text(arguments, "documents");
  if (!text) return std::nullopt;
  auto parsed = query::parse_shell_documents(*text);
  if (!parsed) return std::nullopt;
  Json all = Json::array();
  for (const auto& document : *parsed) {
    auto doc = query::to_bson(document);
    if (!doc) return std::nullopt;
    all.push_back(bson::to_json(doc->view(), bson::JsonMode::relaxed));
  }
  Json row = Json::object();
  row["name"] = "documents";
  row["value"] = ai::to_pretty_json(all);
  row["count"] = parsed->size();
  return row;
}

// A tool's arguments are a closed set. A name the tool does not declare
// would show on the approval card as if it counted while the tool reads
// only its own names, and no rule of likeness can tell every look-alike
// ("filter" followed by an invisible character, a Cyrillic letter, a
// ligature) from a name of its own: every undeclared name is refused,
// before any approval, and shown with its invisible and non-ASCII
// characters escaped. The target's three (connection_id, database,
// collection) are read by the road for every tool and shown apart on the
// card, so they pass wherever they stand.
Status check_argument_names(const ai::ToolDefinition& tool, const Json& arguments) {
  if (!arguments.is_object()) return {};
  static const Json target = common_tool_properties();
  static const Json none = Json::object();
  const Json* properties = &none;
  if (auto it = tool.input_schema.find("properties"); it != tool.input_schema.end() && it->is_object()) {
    properties = &*it;
  }
  for (const auto& [given, value] : arguments.items()) {
    if (properties->contains(given) || target.contains(given)) continue;
    std::string own;
    for (const auto& [name, schema] : properties->items()) own += (own.empty() ? "" : ", ") + name;
    const std::string shown = Json(given).dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    return fail(tool_message("Unknown argument " + shown + " for " + tool.name + "; " +
                             (own.empty() ? "it takes no arguments" : "its arguments are " + own) +
                             ". The call did not run."));
  }
  return {};
}

class DatabaseTools final : public ai::ToolCatalogue {
 public:
  explicit DatabaseTools(std::shared_ptr<ToolWork> work) : work_(std::move(work)), definitions_(tool_catalogue()) {
    for (const auto& d : definitions_) names_.insert(d.name);
  }

  // Built once: the catalogue depends on no setting.
  std::vector<ai::ToolDefinition> definitions() const override { return definitions_; }
  bool has_tool(std::string_view name) const override { return names_.contains(name); }

  Status validate(std::string_view name, const Json& arguments, const CancelToken& cancel) const override {
    for (const auto& d : definitions_) {
      if (d.name == name) TRY(check_argument_names(d, arguments));
    }
    return validate_tool_call(name, arguments, cancel);
  }

  // The driver blocks its thread, so the tool runs on a thread of the tool
  // work's own (never the callers' shares: its callers may themselves be
  // tasks there, and the page's commands must find threads whatever agents
  // do) while the caller waits for it. A stop ends the wait at once and
  // cancels the work, which the tool work binds to the tool's thread: its
  // server call fails within a moment, its connection is closed, and the
  // thread is free again.
  Result<std::string> execute(std::string_view name, const Json& arguments,
                              const std::shared_ptr<mongo::Client>& client, const ai::ToolTarget& target,
                              const ipc::AppHandle& app, const CancelToken& cancel) const override {
    if (!client) return fail("conn.notConnected");
    auto pair = OneShot<Result<std::string>>::create();
    auto sender = std::move(pair.first);
    auto receiver = std::move(pair.second);
    const CancelToken work;
    CancelCallback stop_work(cancel, [work] { work.cancel(); });
    const std::optional<Refusal> refused = work_->run(
        work, target.connection_id,
        [client, app, tool = std::string(name), args = arguments, target, work, reply = std::move(sender)]() mutable {
          Result<std::string> out = fail(other_error("the tool failed"));
          try {
            out = execute_tool(*client, app, tool, args, target);
          } catch (const std::exception& e) {
            // An error carried by an exception is given as it was made; its
            // text already names its code, which "other" would repeat.
            out = fail(app_error_from_exception(e));
          }
          std::move(reply).send(std::move(out));
        });
    if (refused == Refusal::no_thread) {
      return fail(AppError("noThread").with_detail("the system made no thread for the tool"));
    }
    if (refused) return fail(other_error("the tool could not be started"));
    // The caller's thread only waits while the tool works in the tool
    // work's share, which bounds that work: a call whose tool waits long (a
    // writer waiting for a fence) keeps no place of its caller's share.
    std::optional<ShareStepAside> aside(std::in_place);
    auto answer = receiver.wait(cancel);
    aside.reset();
    if (answer.has_value()) return std::move(*answer);
    work.cancel();
    return fail(tool_message(std::string(kStoppedText)));
  }

  Status check_before_run(std::string_view name, const Json& arguments, const ai::ToolTarget& target,
                          const CancelToken& cancel) const override {
    if (cancel.is_cancelled()) return fail(tool_message(std::string(kStoppedText)));
    // The parses and walks of the checks look at the token bound to the
    // thread: a stop ends them within a moment, however large the call.
    std::optional<ThreadCancel> bound;
    if (ThreadCancel::current() == nullptr) bound.emplace(cancel);
    TRY(check_tool_call(name, arguments, target));
    if (cancel.is_cancelled()) return fail(tool_message(std::string(kStoppedText)));
    return check_arguments_before_run(name, arguments, target, cancel);
  }

  std::string summary(std::string_view name, const Json& arguments, const Json& view) const override {
    if (ai::json_depth(arguments) > ai::kMaxArgumentDepth) return {};
    return visible_text(tool_summary(name, arguments, view));
  }

  std::string shown(std::string_view text) const override { return visible_text(text); }

  Json call_details(std::string_view name, const Json& arguments) const override {
    Json rows = ToolCatalogue::call_details(name, arguments);
    if (name == "insert_documents") {
      if (auto row = documents_row(arguments)) {
        for (auto& r : rows) {
          if (r["name"] == "documents") r = std::move(*row);
        }
      }
    }
    if (name == "update_documents") {
      // What runs: updateMany only for the literal true.
      bool found = false;
      for (auto& r : rows) {
        if (r["name"] == "multi") {
          r["value"] = tool_arg_true(arguments, "multi") ? "true" : "false";
          found = true;
        }
      }
      if (!found) rows.push_back(Json{{"name", "multi"}, {"value", "false"}});
    }
    // What the user reads is what runs: a value's invisible characters
    // (a bidirectional override inside a comment can make a filter that
    // matches everything read as a narrow one) are shown as escapes.
    for (auto& r : rows) {
      for (const char* key : {"name", "value"}) {
        if (auto it = r.find(key); it != r.end() && it->is_string())
          *it = visible_text(it->get_ref<const std::string&>());
      }
    }
    return rows;
  }

 private:
  std::shared_ptr<ToolWork> work_;
  std::vector<ai::ToolDefinition> definitions_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

ToolWork::ToolWork()
    : pool_(Executor::Options{.min_threads = 0,
                              .max_threads = 2 * kToolWorkThreads,
                              .idle_timeout = std::chrono::seconds(30),
                              .thread_name = "mg-tool-call"}),
      copilot_(pool_, {CallerKind::copilot, kToolWorkThreads, kToolWorkQueue, 0, Share::kEveryGroup}),
      agents_(pool_, {CallerKind::agent, kToolWorkThreads, kToolWorkQueue, 0, Share::kEveryGroup}) {}

std::optional<Refusal> ToolWork::run(const CancelToken& work, std::string connection,
                                     std::move_only_function<void()> task) {
  Share& share = current_caller() == CallerKind::agent ? agents_ : copilot_;
  return share.offer(std::move(task), work, std::move(connection));
}

bool ToolWork::stop(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const bool copilot = copilot_.stop(bound);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return agents_.stop(std::max(left, std::chrono::milliseconds(0))) && copilot;
}

void ToolWork::shutdown() {
  (void)stop(std::chrono::milliseconds(0));
  pool_.shutdown();
}

ToolWorkCounts ToolWork::counts() const {
  const std::size_t copilot = copilot_.running() + copilot_.queued();
  const std::size_t agents = agents_.running() + agents_.queued();
  return {copilot + agents, pool_.thread_count(), copilot, agents};
}

std::shared_ptr<ai::ToolCatalogue> make_database_tools(std::shared_ptr<ToolWork> work) {
  return std::make_shared<DatabaseTools>(std::move(work));
}

}  // namespace mg::tools
