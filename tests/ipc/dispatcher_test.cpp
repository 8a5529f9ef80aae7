#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "ipc/command_table.hpp"
#include "one_field_args.hpp"
#include "recording_page.hpp"
#include "testing.hpp"
#include "thread_cap.hpp"

// The argument records of the test's rows.
namespace mg::ipc::example {

using ColsArgs = mg::testing::OneFieldArgs<"cols", decode::u32>;
using CountArgs = mg::testing::OneFieldArgs<"n", decode::u64>;

struct DeclaredArgs {
  std::string a;
  std::optional<std::uint64_t> b;
};
const record::RecordSpec<DeclaredArgs>& record_spec(std::type_identity<DeclaredArgs>) {
  static const record::RecordSpec<DeclaredArgs> spec{
      "DeclaredArgs",
      {record::required("a", &DeclaredArgs::a, decode::text), record::optional("b", &DeclaredArgs::b, decode::u64)}};
  return spec;
}

// {a}: a handler of a row declaring it that reads DeclaredArgs ({a, b}) is
// out of step with its row.
using OnlyA = mg::testing::OneFieldArgs<"a", decode::text>;

// A record that names one key twice.
struct Twice {
  std::string a;
  std::string again;
};
const record::RecordSpec<Twice>& record_spec(std::type_identity<Twice>) {
  static const record::RecordSpec<Twice> spec{
      "Twice", {record::required("a", &Twice::a, decode::text), record::required("a", &Twice::again, decode::text)}};
  return spec;
}

}  // namespace mg::ipc::example

namespace mg::ipc {
namespace {

using example::ColsArgs, example::CountArgs, example::DeclaredArgs, example::OnlyA, example::Twice;

using Json = mg::Json;

// Collects the replies of calls made in a test.
struct Replies {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Reply> replies;

  Responder responder() {
    return Responder([this](Reply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      changed.notify_all();
    });
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return replies.size() >= n; }));
  }
};

struct Fixture : ::testing::Test {
  std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
  AppHandle app{std::make_shared<StateRegistry>(), std::make_shared<EventSink>()};
  Replies replies;

  Dispatcher dispatcher() { return Dispatcher(table, app); }
  void call(const Dispatcher& d, std::string name, Json args = Json::object()) {
    d.dispatch(Call{std::move(name), Payload{std::move(args)}, nullptr, replies.responder()});
  }
};

using DispatcherTest = Fixture;

TEST_F(DispatcherTest, NamesMatchExactly) {
  table->add(command<NoArgs, Json>("vault_status", Mode::sync, [](Invocation&) -> Reply { return Json("ok"); }));
  auto d = dispatcher();
  for (const char* name : {"Vault_Status", "vault_status ", "vault", "", "VAULT_STATUS"}) {
    call(d, name);
  }
  call(d, "vault_status");
  ASSERT_EQ(replies.replies.size(), 6u);
  const char* names[] = {"Vault_Status", "vault_status ", "vault", "", "VAULT_STATUS"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(replies.replies[i].has_value());
    EXPECT_EQ(replies.replies[i].error().message(), std::string("Command ") + names[i] + " not found");
  }
  EXPECT_EQ(replies.replies[5].value(), "ok");
}

TEST_F(DispatcherTest, OutcomesBecomeOneReplyEach) {
  table->add(command<NoArgs, Json>("nothing", Mode::sync, [](Invocation&) -> Reply { return nullptr; }));
  table->add(command<NoArgs, Json>("fails", Mode::sync, [](Invocation&) -> Reply {
    return std::unexpected(Rejection(AppError("vault.locked").with_param("n", 2)));
  }));
  table->add(
      command<NoArgs, Json>("throws", Mode::sync, [](Invocation&) -> Reply { throw std::runtime_error("boom"); }));
  table->add(command<ColsArgs, void>("bad_arg", Mode::sync, [](Invocation&, const ColsArgs& args) -> Answer<void> {
    ADD_FAILURE() << "the body ran with " << args.value;
    return {};
  }));
  table->add(command<NoArgs, Json>("try_result", Mode::sync, [](Invocation&) -> Reply {
    auto failing = []() -> Result<int> { return fail("io"); };
    int n = TRY(failing());
    return Json(n);
  }));
  auto d = dispatcher();
  call(d, "nothing");
  call(d, "fails");
  call(d, "throws");
  call(d, "bad_arg", Json{{"cols", 80.5}});
  call(d, "try_result");
  ASSERT_EQ(replies.replies.size(), 5u);
  EXPECT_TRUE(replies.replies[0].value().is_null());
  EXPECT_EQ(replies.replies[1].error().value().dump(), R"({"code":"vault.locked","params":{"n":"2"},"detail":null})");
  EXPECT_EQ(replies.replies[2].error().value().dump(), R"({"code":"other","params":{},"detail":"boom"})");
  EXPECT_EQ(replies.replies[3].error().value(),
            "invalid args `cols` for command `bad_arg`: invalid type: floating point `80.5`, expected u32");
  EXPECT_EQ(replies.replies[4].error().value()["code"], "io");
}

// A row declares the keys its handler reads; a handler out of step with its
// row fails loudly instead of letting the declared surface lie, and a
// declaration is checked when the row is added.
TEST_F(DispatcherTest, HandlersReadOnlyTheirDeclaredArguments) {
  table->add(command<DeclaredArgs, std::string>("declared", Mode::sync, [](Invocation&, const DeclaredArgs& args) {
    return Answer<std::string>(args.a + std::to_string(args.b.value_or(0)));
  }));
  // A handler that reads a record other than its row's.
  table->add(command<OnlyA, void>("undeclared", Mode::sync, [](Invocation& in, const OnlyA&) -> Answer<void> {
    ARG(in.arguments(record_spec(std::type_identity<DeclaredArgs>{})));
    return {};
  }));
  EXPECT_THROW(table->add(command<Twice, void>("twice", Mode::sync,
                                               [](Invocation&, const Twice&) -> Answer<void> { return {}; })),
               std::logic_error);
  auto d = dispatcher();
  call(d, "declared", Json{{"a", "x"}, {"b", 2}, {"unread", true}});
  call(d, "undeclared", Json{{"a", "x"}});
  ASSERT_EQ(replies.replies.size(), 2u);
  EXPECT_EQ(replies.replies[0].value(), "x2");
  EXPECT_EQ(replies.replies[1].error().value().dump(),
            R"({"code":"other","params":{},"detail":"argument `b` is not declared for command `undeclared`"})");
}

TEST_F(DispatcherTest, TaskCommandsReplyFromTheirJobAndRunConcurrently) {
  std::promise<void> both_started;
  std::atomic<int> started{0};
  std::shared_future<void> gate = both_started.get_future().share();
  table->add(command<CountArgs, std::uint64_t>(
      "find", Mode::task, [&](Invocation&, const CountArgs& args) -> Answer<std::uint64_t> {
        const std::uint64_t n = args.value;
        if (++started == 2) both_started.set_value();
        // Each call waits until the other has started too: only concurrent runs finish.
        if (gate.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return ipc::reject("timeout");
        return n;
      }));
  auto d = dispatcher();
  call(d, "find", Json{{"n", 1}});
  call(d, "find", Json{{"n", 2}});
  call(d, "find", Json{{"n", "bad"}});  // rejected from its job, while the others wait
  replies.wait_for(3);
  std::lock_guard lock(replies.mutex);
  std::vector<Json> values;
  int rejected = 0;
  for (auto& r : replies.replies) {
    if (r) {
      values.push_back(*r);
    } else {
      ++rejected;
      EXPECT_EQ(r.error().message(), "invalid args `n` for command `find`: invalid type: string \"bad\", expected u64");
    }
  }
  EXPECT_EQ(rejected, 1);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].get<int>() + values[1].get<int>(), 3);
}

TEST_F(DispatcherTest, ThrowingTaskStillReplies) {
  table->add(
      command<NoArgs, Json>("crash", Mode::task, [](Invocation&) -> Reply { throw std::out_of_range("index 9"); }));
  auto d = dispatcher();
  call(d, "crash");
  replies.wait_for(1);
  EXPECT_EQ(replies.replies[0].error().value().dump(), R"({"code":"other","params":{},"detail":"index 9"})");
}

TEST_F(DispatcherTest, UnstartedTaskRepliesOnce) {
  table->add(command<NoArgs, Json>("job", Mode::task, [](Invocation&) -> Reply { return nullptr; }));
  // A spawner that cannot start the job: the dropped call must still reply.
  Dispatcher d(table, app, [](const std::function<void()>&) { throw std::runtime_error("no threads"); });
  call(d, "job");
  ASSERT_EQ(replies.replies.size(), 1u);
  EXPECT_EQ(replies.replies[0].error().value()["code"], "other");
}

// Task commands that wait until released or until their caller goes.
struct HeldCalls {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int cancelled = 0;
  bool released = false;

  Reply hold(Invocation& in) {
    // The call's token is the one bound to its thread, where driver calls
    // look for it.
    const bool bound = ThreadCancel::current() != nullptr && *ThreadCancel::current() == in.cancel();
    // Ended after the lock is let go: its end waits for a wake that may be
    // waiting for the lock.
    std::stop_callback wake(in.cancel().stop_token(), [this] {
      std::lock_guard inner(mutex);
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return released || in.cancel().is_cancelled(); });
    --running;
    if (in.cancel().is_cancelled()) ++cancelled;
    changed.notify_all();
    return Json(bound);
  }
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST_F(DispatcherTest, EachCallerHasItsShareAndCallsWhoseCallersWentEnd) {
  HeldCalls held;
  table->add(command<NoArgs, Json>("hold", Mode::task, [&](Invocation& in) { return held.hold(in); }));
  table->add(command<NoArgs, Json>("quick", Mode::task, [](Invocation&) -> Reply {
    return Json(current_caller() == CallerKind::window ? "window" : "page");
  }));
  Dispatcher d(table, app, {},
               CallCapacity{.page_running = 2, .page_queued = 2, .window_running = 2, .window_queued = 2});
  // The page's share is full: two calls run, two wait, and the next one is
  // answered at once.
  std::vector<CancelToken> callers(4);
  for (const auto& caller : callers) {
    d.dispatch(Call{"hold", Payload{Json::object()}, nullptr, replies.responder(), caller, CallerKind::page});
  }
  ASSERT_TRUE(held.wait([&] { return held.running == 2; }));
  EXPECT_EQ(d.share(CallerKind::page)->queued(), 2u);
  d.dispatch(Call{"quick", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::page});
  replies.wait_for(1);
  ASSERT_FALSE(replies.replies[0].has_value());
  EXPECT_EQ(replies.replies[0].error().value()["code"], "call.busy");
  EXPECT_EQ(replies.replies[0].error().value()["detail"], std::string(kBusyDetail));

  // The window's quick call runs at once, in the window's share.
  d.dispatch(Call{"quick", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::window});
  replies.wait_for(2);
  EXPECT_EQ(replies.replies[1], Reply(Json("window")));
  EXPECT_EQ(d.share(CallerKind::page)->running(), 2u);

  // Every caller goes (those waiting first): the running calls end and
  // those waiting never run.
  for (auto caller = callers.rbegin(); caller != callers.rend(); ++caller) caller->cancel();
  replies.wait_for(6);
  EXPECT_EQ(held.cancelled, 2);
  EXPECT_TRUE(mg::testing::wait_until([&] { return d.running() == 0 && d.queued() == 0; }));
  int bound = 0;
  int dropped = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    if (replies.replies[i] == Reply(Json(true))) ++bound;
    if (!replies.replies[i] && replies.replies[i].error().value()["code"] == "other") ++dropped;
  }
  EXPECT_EQ(bound, 2);
  EXPECT_EQ(dropped, 2);

  // Stopping refuses new calls and ends those that run within the bound.
  d.dispatch(Call{"hold", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::window});
  ASSERT_TRUE(held.wait([&] { return held.running == 1; }));
  EXPECT_TRUE(d.stop(std::chrono::seconds(10)));
  replies.wait_for(7);
  EXPECT_EQ(held.cancelled, 3);
  d.dispatch(Call{"quick", Payload{Json::object()}, nullptr, replies.responder()});
  replies.wait_for(8);
  EXPECT_FALSE(replies.replies[7].has_value());
}

// A quick command runs in its caller's quick lane: with every place of the
// caller's share held by slow calls and more of them waiting, it is
// answered at once, for the page and the window alike, and in its caller's
// name. The quick lane is bounded as the shares are.
TEST_F(DispatcherTest, QuickCommandsNeverWaitBehindSlowOnes) {
  HeldCalls held;
  table->add(command<NoArgs, Json>("hold", Mode::task, [&](Invocation& in) { return held.hold(in); }));
  table->add(quick(command<NoArgs, Json>("cancel", Mode::task, [](Invocation&) -> Reply {
    return Json(current_caller() == CallerKind::window ? "window" : "page");
  })));
  table->add(quick(command<NoArgs, Json>("quick_hold", Mode::task, [&](Invocation& in) { return held.hold(in); })));
  EXPECT_EQ(table->find("cancel")->lane, Lane::quick);
  EXPECT_EQ(table->find("hold")->lane, Lane::ordinary);
  Dispatcher d(table, app, {},
               CallCapacity{.page_running = 2,
                            .page_queued = 8,
                            .window_running = 2,
                            .window_queued = 8,
                            .quick_running = 1,
                            .quick_queued = 1});
  for (CallerKind caller : {CallerKind::page, CallerKind::window}) {
    for (int i = 0; i < 6; ++i) {
      d.dispatch(Call{"hold", Payload{Json::object()}, nullptr, replies.responder(), {}, caller});
    }
  }
  ASSERT_TRUE(held.wait([&] { return held.running == 4; }));
  EXPECT_EQ(d.share(CallerKind::page)->queued(), 4u);
  EXPECT_EQ(d.share(CallerKind::window)->queued(), 4u);
  struct Case {
    CallerKind caller;
    const char* answer;
  };
  const Case cases[] = {{CallerKind::page, "page"}, {CallerKind::window, "window"}, {CallerKind::page, "page"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    d.dispatch(Call{"cancel", Payload{Json::object()}, nullptr, replies.responder(), {}, cases[i].caller});
    replies.wait_for(i + 1);
    EXPECT_EQ(replies.replies[i], Reply(Json(cases[i].answer))) << i;
  }
  EXPECT_TRUE(held.wait([&] { return held.running == 4; }));

  // The page's quick lane is full (one runs, one waits): a further quick
  // call is refused at once; the window's lane is its own.
  CancelToken quick_caller;
  d.dispatch(Call{"quick_hold", Payload{Json::object()}, nullptr, replies.responder(), quick_caller, CallerKind::page});
  ASSERT_TRUE(held.wait([&] { return held.running == 5; }));
  d.dispatch(Call{"cancel", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::page});
  EXPECT_EQ(d.share(CallerKind::page, Lane::quick)->queued(), 1u);
  d.dispatch(Call{"cancel", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::page});
  replies.wait_for(4);
  ASSERT_FALSE(replies.replies[3].has_value());
  EXPECT_EQ(replies.replies[3].error().value()["detail"], std::string(kBusyDetail));
  d.dispatch(Call{"cancel", Payload{Json::object()}, nullptr, replies.responder(), {}, CallerKind::window});
  replies.wait_for(5);
  EXPECT_EQ(replies.replies[4], Reply(Json("window")));

  quick_caller.cancel();
  replies.wait_for(7);
  held.release();
  EXPECT_TRUE(d.stop(std::chrono::seconds(10)));
}

TEST(Responder, SendsExactlyOnce) {
  int sent = 0;
  Json last;
  {
    Responder r([&](Reply reply) {
      ++sent;
      last = reply ? *reply : reply.error().value();
    });
    std::move(r).send(Json(1));
    // The spent responder is used on purpose: it sends nothing more.
    // NOLINTBEGIN(bugprone-use-after-move)
    EXPECT_TRUE(r.spent());
    std::move(r).send(Json(2));
    // NOLINTEND(bugprone-use-after-move)
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(last, 1);
  {
    Responder dropped([&](Reply reply) {
      ++sent;
      last = reply.error().value();
    });
  }
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(last["code"], "other");
}

TEST(CommandTable, RejectsADuplicateName) {
  CommandTable table;
  table.add(command<NoArgs, Json>("a", Mode::sync, [](Invocation&) -> Reply { return nullptr; }));
  EXPECT_THROW(table.add(command<NoArgs, Json>("a", Mode::task, [](Invocation&) -> Reply { return nullptr; })),
               std::logic_error);
  EXPECT_EQ(table.size(), 1u);
}

// The last reference to a dispatcher may go on one of its own threads: here
// a queued call, dropped when its caller went, holds it and is let go by the
// thread of the call before it. The dispatcher then ends without waiting for
// that thread, which is still in its pool.
TEST_F(DispatcherTest, TheLastReferenceGoingOnItsOwnThreadEndsIt) {
  auto d = std::make_shared<Dispatcher>(table, app, TaskSpawner(), CallCapacity{.window_running = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(d->spawn_call(
      "any", 0, CallerKind::window, [released] { released.wait(); }, CancelToken()));

  std::promise<void> ended;
  auto ended_future = ended.get_future();
  struct HoldsLast {
    std::shared_ptr<Dispatcher> dispatcher;
    std::promise<void>* ended;
    ~HoldsLast() {
      if (ended == nullptr) return;
      dispatcher.reset();
      ended->set_value();
    }
    HoldsLast(std::shared_ptr<Dispatcher> d, std::promise<void>* e) : dispatcher(std::move(d)), ended(e) {}
    HoldsLast(HoldsLast&& other) noexcept
        : dispatcher(std::move(other.dispatcher)), ended(std::exchange(other.ended, nullptr)) {}
  };
  CancelToken gone;
  ASSERT_TRUE(d->spawn_call(
      "any", 0, CallerKind::window, [holds = HoldsLast(d, &ended)] { ADD_FAILURE() << "a dropped call ran"; }, gone));
  EXPECT_EQ(d->queued(), 1u);
  gone.cancel();
  d.reset();
  release.set_value();
  EXPECT_EQ(ended_future.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the dispatcher's end waited for the thread it ended on";
}

// A call for which the system makes no thread is answered "noThread", as
// the door says it too, never "call.busy", which would have the user try
// again: in a child process that becomes a user of its own with room for
// its one thread only.
TEST_F(DispatcherTest, ACallThatGetsNoThreadSaysSo) {
  if (!mg::testing::can_cap_threads()) GTEST_SKIP() << "only root can run a process as a user of its own";
  table->add(command<NoArgs, Json>("task", Mode::task, [](Invocation&) -> Reply { return Json("ran"); }));
  // Exit statuses: 0 both refusals said "noThread", 2 the dispatch, 3 the
  // door's spawn.
  const int status = mg::testing::status_with_one_thread(
      [] { return 0; },
      [&] {
        auto d = dispatcher();
        std::optional<Reply> got;
        d.dispatch(
            Call{"task", Payload{Json::object()}, nullptr, Responder([&](Reply reply) { got = std::move(reply); })});
        if (!got || got->has_value() || got->error().value()["code"] != "noThread") {
          return 2;
        }
        Status spawned = d.spawn_call("task", 0, CallerKind::page, [] {});
        if (spawned || spawned.error().code() != "noThread") return 3;
        return 0;
      });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace mg::ipc
