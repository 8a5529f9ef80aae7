#include "host/http_door.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <stop_token>
#include <thread>

#include "host/desktop_shell.hpp"
#include "host/page_socket.hpp"
#include "host/platform_commands.hpp"
#include "host/reply_text.hpp"
#include "host/window_call.hpp"
#include "ipc/json_text.hpp"
#include "json_texts.hpp"
#include "net/raw_socket.hpp"
#include "one_field_args.hpp"
#include "platform/env.hpp"
#include "testing.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;
using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
using mg::testing::PageSocket;
using mg::testing::RawSocket;
using mg::testing::status_of;
using namespace std::chrono_literals;

const std::string kDoorPage = "<!doctype html><title>Mossgate</title>";

namespace record = ipc::record;
namespace decode = ipc::decode;

// The argument records of the test's rows.
using ValueArgs = mg::testing::OneFieldArgs<"value", decode::any>;
using TicksArgs = mg::testing::OneFieldArgs<"n", decode::u64>;
using StartArgs = mg::testing::OneFieldArgs<"connId", decode::any>;
using StopArgs = mg::testing::OneFieldArgs<"connId", decode::text>;
using ShellOpenArgs = mg::testing::OneFieldArgs<"id", decode::any>;
using ShellCloseArgs = mg::testing::OneFieldArgs<"id", decode::text>;
using ChatStopArgs = mg::testing::OneFieldArgs<"chatId", decode::text>;
struct StreamArgs {
  std::optional<ipc::Channel> on_event;
  std::uint64_t n = 0;
};
const record::RecordSpec<StreamArgs>& record_spec(std::type_identity<StreamArgs>) {
  static const record::RecordSpec<StreamArgs> spec{
      "StreamArgs",
      {record::channel("onEvent", &StreamArgs::on_event), record::required("n", &StreamArgs::n, decode::u64)}};
  return spec;
}
struct SendArgs {
  std::optional<std::string> chat_id;
  std::optional<ipc::Channel> on_event;
};
const record::RecordSpec<SendArgs>& record_spec(std::type_identity<SendArgs>) {
  static const record::RecordSpec<SendArgs> spec{
      "SendArgs",
      {record::optional("chatId", &SendArgs::chat_id, decode::text), record::channel("onEvent", &SendArgs::on_event)}};
  return spec;
}

// A find's reply with large and odd documents, its document list in pieces
// cut inside a character and inside an escape.
Json documents_reply() {
  std::string list = "[";
  list += R"({"_id":{"$oid":"0123456789abcdef01234567"},"big":")" + std::string(std::size_t{3} << 20, 'x') + "\"}";
  list +=
      R"(,{"text":"caf\u00e9 \u65e5\u672c \ud83d\ude00 é 日本 😀","esc":"\"\\\n\t\u0001","n":{"$numberDouble":"-0.0"}})";
  list +=
      R"(,{"bin":{"$binary":{"base64":"AAEC/w==","subType":"00"}},"d":{"$date":{"$numberLong":"-1"}},"e":{},"a":[[],[{}]]})";
  list += "]";
  std::vector<std::string> pieces;
  const std::size_t cuts[] = {1, 1 << 20, (3 << 20) + 90, (3 << 20) + 97, list.size()};
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(list.substr(from, cut - from));
    from = cut;
  }
  Json reply = Json::object();
  reply["docs"] = ipc::raw_json(std::move(pieces));
  reply["elapsedMs"] = 12.5;
  return reply;
}

// A table of one page, compressed the way the build does it.
const AssetTable& one_page_table() {
  static const std::string blob = [] {
    std::size_t size = BrotliEncoderMaxCompressedSize(kDoorPage.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, kDoorPage.size(),
                          reinterpret_cast<const uint8_t*>(kDoorPage.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }();
  static const AssetEntry entries[] = {{"/index.html", 0, blob.size()}};
  static const AssetTable table(entries, std::span(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()),
                                {});
  return table;
}

class HttpDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<ipc::CommandTable>();
    register_platform_commands(*table, "0.2.2");
    using ipc::command, ipc::Mode, ipc::NoArgs;
    table->add(command<NoArgs, Json>("fails", Mode::task, [](Invocation&) -> Reply {
      return std::unexpected(AppError("vault.locked").with_detail("d"));
    }));
    table->add(command<NoArgs, Json>("documents", Mode::task, [](Invocation&) -> Reply { return documents_reply(); }));
    table->add(command<ValueArgs, Json>("echo", Mode::sync,
                                        [](Invocation&, ValueArgs args) -> Reply { return std::move(args.value); }));
    table->add(
        command<TicksArgs, void>("emit_ticks", Mode::task, [](Invocation& in, const TicksArgs& args) -> Answer<void> {
          for (std::uint64_t i = 0; i < args.value; ++i) in.app().events().emit("tick", Json(i));
          return {};
        }));
    table->add(command<StreamArgs, void>("stream", Mode::task, [](Invocation&, const StreamArgs& args) -> Answer<void> {
      for (std::uint64_t i = 0; i < args.n; ++i) args.on_event->send(Json{{"i", i}});
      args.on_event->end();
      return {};
    }));
    // Stand-ins of the commands that start and stop work, recording the stops.
    auto started = [](Invocation&, StartArgs args) -> Reply { return std::move(args.value); };
    auto stopped = [this](const char* name) {
      return [this, name](Invocation&, const auto& args) -> Answer<void> {
        record(std::string(name) + " " + args.value);
        return {};
      };
    };
    table->add(command<StartArgs, Json>("perf_start", Mode::task, started));
    table->add(command<StartArgs, Json>("pattern_capture_start", Mode::task, started));
    table->add(command<StopArgs, void>("perf_stop", Mode::task, stopped("perf_stop")));
    table->add(command<StopArgs, void>("pattern_capture_stop", Mode::task, stopped("pattern_capture_stop")));
    table->add(command<ShellOpenArgs, Json>(
        "shell_open", Mode::task, [](Invocation&, ShellOpenArgs args) -> Reply { return std::move(args.value); }));
    table->add(command<ShellCloseArgs, void>("shell_close", Mode::sync, stopped("shell_close")));
    table->add(command<ChatStopArgs, void>("ai_stop", Mode::sync, stopped("ai_stop")));
    // A copilot turn of a new chat: names its chat, then runs until stopped.
    table->add(command<SendArgs, std::string>(
        "ai_send", Mode::task, [this](Invocation&, const SendArgs& args) -> Answer<std::string> {
          args.on_event->send(Json{{"type", "chat"}, {"id", "chat-1"}, {"title", "t"}});
          wait_for([&] { return std::find(log_.begin(), log_.end(), "ai_stop chat-1") != log_.end(); });
          args.on_event->end();
          return "chat-1";
        }));
    // A call that waits until its caller goes (30 s at most), as a call
    // does whose server holds its reply; and one that answers at once.
    table->add(command<NoArgs, Json>("hold", Mode::task, [this](Invocation& in) -> Reply {
      // Made before the lock is taken and so ended after it is let go: its
      // end waits for a wake that may be waiting for the lock.
      std::stop_callback wake(in.cancel().stop_token(), [this] {
        std::lock_guard inner(hold_mutex_);
        hold_changed_.notify_all();
      });
      std::unique_lock lock(hold_mutex_);
      ++holding_;
      ++hold_started_;
      hold_changed_.notify_all();
      hold_changed_.wait_for(lock, 30s, [&] { return in.cancel().is_cancelled(); });
      --holding_;
      if (in.cancel().is_cancelled()) ++hold_cancelled_;
      hold_changed_.notify_all();
      return Json("held");
    }));
    table->add(command<NoArgs, Json>("quick", Mode::task, [](Invocation&) -> Reply { return Json("quick"); }));
    // A sync command that takes its time (as a key's derivation does), until
    // the test lets it go.
    table->add(command<NoArgs, Json>("slow_sync", Mode::sync, [this](Invocation&) -> Reply {
      std::unique_lock lock(hold_mutex_);
      ++syncing_;
      hold_changed_.notify_all();
      hold_changed_.wait_for(lock, 30s, [&] { return sync_released_; });
      --syncing_;
      return Json("slow");
    }));
    // A quick command, as a stop or a cancel is.
    table->add(ipc::quick(
        command<NoArgs, Json>("quick_lane", Mode::task, [](Invocation&) -> Reply { return Json("quick lane"); })));
    table_ = table;
    start_door(ipc::CallCapacity{.page_running = kPageThreads});
  }
  // A door over the test's commands whose calls have `capacity`.
  void start_door(ipc::CallCapacity capacity) {
    if (door_) door_->stop();
    auto states = std::make_shared<ipc::StateRegistry>();
    states->manage<DesktopShell>(std::make_shared<TestDesktopShell>(false));
    states->manage(platform::system_env());
    events_ = std::make_shared<ipc::EventSink>();
    auto dispatcher =
        std::make_shared<ipc::Dispatcher>(table_, ipc::AppHandle(states, events_), ipc::TaskSpawner(), capacity);
    auto bridge = std::make_shared<Bridge>(dispatcher, CommandAccess::builtin());
    bridge_ = bridge;
    auto door = HttpDoor::start(HttpDoor::Options{0, {}, 4, kGrace}, clock_, bridge, one_page_table());
    ASSERT_TRUE(door.has_value()) << door.error().to_text();
    door_ = std::move(*door);
  }
  void TearDown() override {
    release_syncs();
    if (door_) door_->stop();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", door_->port());
    c.set_read_timeout(read_timeout_);
    return c;
  }
  httplib::Result call(const std::string& encoded_name, const std::string& body, httplib::Headers headers = {},
                       const char* type = "application/json") {
    if (!headers.count("X-Mossgate-Token")) headers.emplace("X-Mossgate-Token", door_->token());
    return client().Post(("/ipc/" + encoded_name).c_str(), headers, body, type);
  }
  // A page's socket on the door.
  std::unique_ptr<PageSocket> open_page(const std::string& page = PageSocket::kPage, const std::string& query = "") {
    auto socket = std::make_unique<PageSocket>(door_->port(), door_->token(), page, query);
    EXPECT_TRUE(socket->wait_ready()) << page << " " << socket->status();
    return socket;
  }
  std::uint64_t listen_from(PageSocket& page, int handler) {
    Json id = page.ok("plugin:event|listen",
                      R"({"event": "tick", "target": {"kind": "Any"}, "handler": )" + std::to_string(handler) + "}");
    return id.is_number_unsigned() ? id.get<std::uint64_t>() : 0;
  }

  void record(std::string line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(line));
    log_changed_.notify_all();
  }
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(log_mutex_);
    return log_changed_.wait_for(lock, limit, condition);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // Sends a call of `command` with no arguments on `socket`, without
  // waiting for its answer; `headers` go with it.
  bool post_call(RawSocket& socket, const std::string& command, const std::string& headers = "") {
    const std::string request = "POST /ipc/" + command +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door_->port()) +
                                "\r\nX-Mossgate-Token: " + door_->token() + "\r\n" + headers +
                                "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    return socket.send_all(request);
  }
  void release_syncs() {
    std::lock_guard lock(hold_mutex_);
    sync_released_ = true;
    hold_changed_.notify_all();
  }

  bool wait_holding(const std::function<bool()>& condition) {
    std::unique_lock lock(hold_mutex_);
    return hold_changed_.wait_for(lock, 20s, condition);
  }

  static constexpr auto kGrace = 400ms;
  // Page calls running at once.
  static constexpr std::size_t kPageThreads = 8;
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  int holding_ = 0;
  int hold_started_ = 0;
  int hold_cancelled_ = 0;
  int syncing_ = 0;
  bool sync_released_ = false;
  std::mutex log_mutex_;
  std::condition_variable log_changed_;
  std::vector<std::string> log_;
  std::shared_ptr<ipc::EventSink> events_;
  std::shared_ptr<const ipc::CommandTable> table_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<HttpDoor> door_;
  // How long call() waits for an answer.
  std::chrono::seconds read_timeout_ = 30s;
  // The clock of the connection limits and the pages' grace.
  std::shared_ptr<const Clock> clock_ = real_clock();
};

TEST_F(HttpDoorTest, ServesTheInterface) {
  auto res = client().Get("/some/route?x=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kDoorPage);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(door_->port()));
  EXPECT_EQ(door_->address(), "http://127.0.0.1:" + std::to_string(door_->port()) + "/#token=" + door_->token());
  EXPECT_EQ(door_->token().size(), 64u);
}

TEST_F(HttpDoorTest, CallsAndTheirReplies) {
  struct Case {
    const char* name;
    std::string body;
    const char* type;
    int status;
    std::string reply;
  };
  // A file dialog's answer names the home folder (this process's, absolute) for the page's own prompt.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const std::string ask_in_page =
      home.starts_with("/") ? R"({"askInPage":true,"home":)" + Json(home).dump() + "}" : R"({"askInPage":true})";
  const Case cases[] = {
      {"plugin%3Aapp%7Cversion", "{}", "application/json", 200, R"("0.2.2")"},
      {"echo", R"({"value": {"b": 1, "a": [null]}})", "application/json", 200, R"({"b":1,"a":[null]})"},
      {"echo", R"({"value": null})", "application/json", 200, "null"},
      {"echo", "", "application/json", 400,
       R"("invalid args `value` for command `echo`: command echo missing required key value")"},
      {"fails", "{}", "application/json", 400, R"({"code":"vault.locked","params":{},"detail":"d"})"},
      {"nope", "{}", "application/json", 400, R"("Command nope not found")"},
      {"Echo", "{}", "application/json", 400, R"("Command Echo not found")"},
      // A body that is not JSON is refused with what is wrong and where.
      {"echo", "{not json", "application/json", 400,
       R"("the request body is not JSON: not valid JSON at line 1 column 3: a word other than true, false or null")"},
      {"echo", std::string("{\"value\": 1}\0{\"value\": 2}", 25), "application/json", 400,
       R"x("the request body is not JSON: not valid JSON at line 1 column 13: more text follows the value (byte 0x00)")x"},
      {"echo", std::string("\0{\"value\": 1}", 13), "application/json", 400,
       R"("the request body is not JSON: not valid JSON at line 1 column 1: unexpected byte 0x00")"},
      {"echo", R"({"value": "\ud800"})", "application/json", 400,
       R"("the request body is not JSON: not valid JSON at line 1 column 18: half of a surrogate pair stands alone in a \\u escape")"},
      {"echo", "raw bytes", "application/octet-stream", 400,
       R"("invalid args `value` for command `echo`: command echo expected a value for key value but the IPC call used a bytes payload")"},
      {"plugin%3Awindow%7Cset_title", "{}", "application/json", 400,
       R"("plugin:window|set_title not allowed for this page")"},
      {"plugin%3Aopener%7Copen_url", R"({"url": "file:///etc/passwd"})", "application/json", 400,
       R"("Not allowed to open url file:///etc/passwd")"},
      {"plugin%3Aopener%7Copen_url", R"({"url": "https://example.org"})", "application/json", 200, "null"},
      {"plugin%3Adialog%7Copen", R"({"options": {}})", "application/json", 200, ask_in_page},
      {"plugin%3Adialog%7Csave", R"({"options": null})", "application/json", 200, ask_in_page},
  };
  for (const auto& c : cases) {
    auto res = call(c.name, c.body, {}, c.type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << " " << c.body;
    EXPECT_EQ(res->body, c.reply) << c.name << " " << c.body;
  }
}

// Both doors send a large reply's text as it is: the loopback host as the
// body, the window inside its envelope.
TEST_F(HttpDoorTest, LargeRepliesAreTheSameTextThroughBothDoors) {
  const std::string expected = ipc::json_text(documents_reply());
  ASSERT_GT(expected.size(), std::size_t{3} << 20);
  ASSERT_TRUE(expected.find("é 日本 😀") != std::string::npos);
  auto res = call("documents", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(res->body == expected) << "the loopback host's body differs from the reply's text";
  const ipc::TextBuffer window = window_reply_text(documents_reply());
  EXPECT_TRUE(window.view() == R"({"ok":true,"value":)" + expected + "}") << "the window's text differs";
  EXPECT_EQ(Json::parse(window.view())["value"]["docs"][1]["text"], "caf\u00e9 \u65e5\u672c \U0001F600 é 日本 😀");
  // A failure, in the window's envelope.
  EXPECT_EQ(window_reply_text(std::unexpected(AppError("vault.locked"))).view(),
            R"({"ok":false,"error":)" + AppError("vault.locked").to_json().dump() + "}");
}

TEST_F(HttpDoorTest, ClipboardIsKeptBetweenCalls) {
  auto write = call("plugin%3Aclipboard-manager%7Cwrite_text", R"({"label": null, "text": "db.users"})");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 200);
  auto read = call("plugin%3Aclipboard-manager%7Cread_text", "{}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, R"("db.users")");
}

TEST_F(HttpDoorTest, TokenHostAndOriginRules) {
  const std::string own = "http://127.0.0.1:" + std::to_string(door_->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {{"X-Mossgate-Token", ""}}, 401},
      {"wrong token", {{"X-Mossgate-Token", std::string(64, 'a')}}, 401},
      {"own origin", {{"Origin", own}}, 200},
      {"other origin", {{"Origin", "http://evil.example"}}, 403},
      {"null origin", {{"Origin", "null"}}, 403},
      {"other host", {{"Host", "localhost:" + std::to_string(door_->port())}}, 403},
      {"rebound host", {{"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    auto res = call("plugin%3Aapp%7Cversion", "{}", c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // The Host rule holds for the interface's files too.
  auto page = client().Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  // The page's socket: the token in its address, Host and Origin as above.
  struct SocketCase {
    const char* what;
    std::string token;
    std::string headers;
    int status;
  };
  const SocketCase sockets[] = {
      {"the page's own", door_->token(), "Origin: " + own + "\r\n", 101},
      {"no origin", door_->token(), "", 101},
      {"a wrong token", std::string(64, 'a'), "", 401},
      {"no token", "", "", 401},
      {"another origin", door_->token(), "Origin: http://evil.example\r\n", 403},
      {"a null origin", door_->token(), "Origin: null\r\n", 403},
  };
  int made = 0;
  for (const auto& c : sockets) {
    // A page of its own each: a page's id is taken only by its holder.
    PageSocket socket(door_->port(), c.token, "socket-rules-" + std::to_string(++made), "", c.headers);
    EXPECT_EQ(socket.status(), c.status) << c.what;
  }
}

TEST_F(HttpDoorTest, EventsChannelsAndAnswersShareThePagesSocket) {
  auto page = open_page();
  std::uint64_t event_id = listen_from(*page, 5);
  page->ok("emit_ticks", R"({"n": 100})");
  page->ok("stream", R"({"onEvent": "__CHANNEL__:9", "n": 30})");
  ASSERT_TRUE(page->wait_lines(131));
  auto lines = page->lines();
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(lines[i], (Json{{"callback", 5}, {"payload", {{"event", "tick"}, {"id", event_id}, {"payload", i}}}}));
  }
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(lines[100 + i], (Json{{"callback", 9}, {"payload", {{"index", i}, {"message", {{"i", i}}}}}}));
  }
  EXPECT_EQ(lines[130], (Json{{"callback", 9}, {"payload", {{"index", 30}, {"end", true}}}}));
  // The messages are numbered from 1, for a socket that comes back.
  auto numbers = page->numbers();
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);

  // Answers as every door gives them, a large one whole.
  struct Case {
    const char* command;
    std::string args;
    Json answer;
  };
  const Case cases[] = {
      {"plugin:app|version", "{}", Json{{"ok", true}, {"value", "0.2.2"}}},
      {"echo", R"({"value": {"b": 1, "a": [null]}})", Json{{"ok", true}, {"value", {{"b", 1}, {"a", {nullptr}}}}}},
      {"echo", "",
       Json{{"ok", false},
            {"error", "invalid args `value` for command `echo`: command echo missing required key value"}}},
      {"echo", "{not json",
       Json{
           {"ok", false},
           {"error",
            "the request body is not JSON: not valid JSON at line 1 column 3: a word other than true, false or null"}}},
      {"fails", "{}",
       Json{{"ok", false}, {"error", {{"code", "vault.locked"}, {"params", Json::object()}, {"detail", "d"}}}}},
      {"nope", "{}", Json{{"ok", false}, {"error", "Command nope not found"}}},
      {"plugin:window|set_title", "{}",
       Json{{"ok", false}, {"error", "plugin:window|set_title not allowed for this page"}}},
  };
  for (const auto& c : cases) {
    Json answer = page->call(c.command, c.args);
    answer.erase("reply");
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
  }
  Json documents = page->call("documents", "{}");
  EXPECT_EQ(documents["value"], Json::parse(ipc::json_text(documents_reply())));

  EXPECT_EQ(page->ok("plugin:event|unlisten", R"({"event": "tick", "eventId": )" + std::to_string(event_id) + "}"),
            Json());
  EXPECT_EQ(events_->size(), 0u);
  // What is no call ends the socket.
  ASSERT_TRUE(page->send_text("no call at all"));
  EXPECT_TRUE(page->wait_ended());
}

// The door on a clock that moves only when the test steps it: a page away
// from its stream ends when the clock has passed the grace, not before.
class DoorPagesOnAManualClock : public HttpDoorTest {
 protected:
  DoorPagesOnAManualClock() : manual_(std::make_shared<ManualClock>()) { clock_ = manual_; }

  // Steps the clock by a grace at a time until `condition` holds (for 20 s
  // of real time at most).
  bool step_until(const std::function<bool()>& condition) {
    return mg::testing::wait_until(
        [&] {
          if (condition()) return true;
          manual_->advance(kGrace);
          return false;
        },
        20s);
  }

  std::shared_ptr<ManualClock> manual_;
};

TEST_F(DoorPagesOnAManualClock, TwoPagesWorkSideBySide) {
  auto first = open_page("page-one-1");
  EXPECT_EQ(first->hello()["id"], "page-one-1");
  EXPECT_EQ(first->hello()["fresh"], true);
  listen_from(*first, 1);
  // A second tab opens: it takes nothing from the first.
  auto second = open_page("page-two-2");
  listen_from(*second, 7);
  first->ok("stream", R"({"onEvent": "__CHANNEL__:3", "n": 2})");
  first->ok("emit_ticks", R"({"n": 2})");
  ASSERT_TRUE(first->wait_lines(5));
  ASSERT_TRUE(second->wait_lines(2));
  EXPECT_TRUE(first->wait_channel_end(3));
  for (const auto& line : first->lines()) EXPECT_NE(line["callback"], 7) << line;
  for (const auto& line : second->lines()) EXPECT_EQ(line["callback"], 7) << "another page's message: " << line;
  EXPECT_EQ(second->lines().size(), 2u);
  // The first tab closes; the second goes on, and keeps its subscription
  // after the first has gone for good.
  first.reset();
  EXPECT_TRUE(step_until([&] { return events_->size() == 1u; })) << events_->size();
  second->ok("emit_ticks", R"({"n": 1})");
  ASSERT_TRUE(second->wait_lines(3));
  EXPECT_EQ(second->lines()[2]["callback"], 7);
}

TEST_F(DoorPagesOnAManualClock, AReopenedSocketFindsItsPageAndWhatCameMeanwhile) {
  auto page = open_page();
  listen_from(*page, 5);
  page->ok("emit_ticks", R"({"n": 2})");
  ASSERT_TRUE(page->wait_lines(2));
  const std::string key = "&key=" + page->hello()["key"].get<std::string>();
  page.reset();
  // While the socket is away, within the grace: a call of a tool.
  ASSERT_EQ(call("emit_ticks", R"({"n": 3})")->status, 200);
  auto again = open_page(PageSocket::kPage, key + "&last=1");
  EXPECT_EQ(again->hello()["fresh"], false);
  again->ok("emit_ticks", R"({"n": 1})");
  ASSERT_TRUE(again->wait_lines(5));
  auto lines = again->lines();
  const std::uint64_t expected[] = {1, 0, 1, 2, 0};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i]["payload"]["payload"], expected[i]) << i;
  EXPECT_EQ(again->numbers(), (std::vector<std::uint64_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(events_->size(), 1u);
  // A socket that names a number the page never gave starts it afresh.
  again.reset();
  auto afresh = open_page(PageSocket::kPage, key + "&last=99");
  EXPECT_EQ(afresh->hello()["fresh"], true);
}

TEST_F(DoorPagesOnAManualClock, APageGoneForTheGraceEndsWhatItStarted) {
  auto gone = open_page("page-gone-1");
  auto stays = open_page("page-stays-1");
  listen_from(*gone, 1);
  for (const char* conn : {"c1", "c2"}) gone->ok("perf_start", R"({"connId": ")" + std::string(conn) + "\"}");
  gone->ok("pattern_capture_start", R"({"connId": "c2"})");
  // The other page monitors c1 too, and so keeps it.
  stays->ok("perf_start", R"({"connId": "c1"})");
  gone->ok("shell_open", R"({"id": "s1"})");
  gone->ok("shell_open", R"({"id": "s2"})");
  gone->ok("shell_close", R"({"id": "s2"})");
  // A turn of a new chat, still running when the page goes.
  gone->send_call("ai_send", R"({"chatId": null, "onEvent": "__CHANNEL__:4"})");
  ASSERT_TRUE(gone->wait_channel_count(4, 1));
  EXPECT_EQ(log(), std::vector<std::string>{"shell_close s2"});

  gone.reset();
  ASSERT_TRUE(step_until([&] { return log().size() == 5; })) << ::testing::PrintToString(log());
  auto stops = log();
  std::sort(stops.begin(), stops.end());
  EXPECT_EQ(stops, (std::vector<std::string>{"ai_stop chat-1", "pattern_capture_stop c2", "perf_stop c2",
                                             "shell_close s1", "shell_close s2"}));
  EXPECT_EQ(events_->size(), 0u);
  // The same page coming back later is started afresh.
  auto back = open_page("page-gone-1");
  EXPECT_EQ(back->hello()["fresh"], true);
}

TEST_F(HttpDoorTest, CallsWhoseClientsLeaveEndAndLeaveThePageItsThreads) {
  using mg::testing::RawSocket;
  const int port = door_->port();
  const mg::Share& share = *bridge_->dispatcher().share(CallerKind::page);
  // Three times as many calls as the page has threads, whose server holds
  // the reply: some run, the rest wait their turn.
  constexpr std::size_t kCalls = 3 * kPageThreads;
  std::vector<RawSocket> sockets;
  for (std::size_t i = 0; i < kCalls; ++i) {
    sockets.emplace_back(port);
    ASSERT_TRUE(post_call(sockets.back(), "hold"));
  }
  ASSERT_TRUE(wait_holding([&] { return holding_ == static_cast<int>(kPageThreads); }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == kCalls - kPageThreads; }));
  // Their clients go. Every call ends: those that run by their cancel,
  // those that wait without running (or, taken up before the server saw
  // their client go, by their cancel at once), and the page's threads are
  // free. Nothing else ends a call: the server never answers.
  for (auto& socket : sockets) socket.close();
  EXPECT_TRUE(wait_holding([&] { return holding_ == 0; })) << "still holding: " << holding_;
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == 0 && share.queued() == 0; }))
      << share.running() << " running, " << share.queued() << " waiting";
  {
    std::lock_guard lock(hold_mutex_);
    EXPECT_EQ(hold_cancelled_, hold_started_);
  }
  // Another page's call answers.
  auto quick = mg::testing::page_call(port, door_->token(), "quick", "{}", 20s);
  EXPECT_EQ(mg::testing::status_of(quick), 200);
  EXPECT_EQ(mg::testing::body_of(quick), R"("quick")");
  // The quick call's place is given back just after its answer is written.
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.running() == 0; })) << share.running() << " running";

  // The same on a page's socket: the page goes, and so do its calls.
  {
    auto page = open_page("page-leaves");
    for (std::size_t i = 0; i < kCalls; ++i) page->send_call("hold", "{}");
    ASSERT_TRUE(wait_holding([&] { return holding_ == static_cast<int>(kPageThreads); }));
    ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == kCalls - kPageThreads; })) << share.queued();
  }
  EXPECT_TRUE(wait_holding([&] { return holding_ == 0; })) << "still holding: " << holding_;
  EXPECT_TRUE(mg::testing::wait_until([&] { return share.running() == 0 && share.queued() == 0; }))
      << share.running() << " running, " << share.queued() << " waiting";

  // A window call is cancelled when its page goes; the page's share is not
  // used by it.
  const CancelToken window_page;
  auto reply = std::make_shared<std::promise<std::string>>();
  dispatch_window_call(
      R"({"cmd": "hold", "args": {}})", *bridge_, nullptr, "main",
      ipc::Responder([reply](ipc::Reply outcome) { reply->set_value(window_reply_text(std::move(outcome)).c_str()); }),
      window_page);
  ASSERT_TRUE(wait_holding([&] { return holding_ == 1; }));
  EXPECT_EQ(share.running(), 0u);
  EXPECT_EQ(bridge_->dispatcher().share(CallerKind::window)->running(), 1u);
  window_page.cancel();
  auto answered = reply->get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answered.get(), R"({"ok":true,"value":"held"})");
}

// A tab that holds many calls (their server does not answer) runs only its
// part of the page's calls: another tab's calls find a place at once, also
// when two busy tabs hold every ordinary place, and a tab's calls past what
// it may keep waiting are answered at once. A tab is its socket: what its
// calls or anyone's requests say of their page changes nothing.
TEST_F(HttpDoorTest, ATabHoldingItsCallsLeavesOtherTabsTheirPlaces) {
  start_door(ipc::CallCapacity{.page_running = kPageThreads, .page_queued = 64, .page_running_per_tab = 6});
  const mg::Share& share = *bridge_->dispatcher().share(CallerKind::page);
  auto busy = open_page("tab-busy-a");
  // More calls than the share keeps waiting: 6 run, 64 wait, the rest are
  // answered at once.
  constexpr std::size_t kTabCalls = 6 + 64 + 4;
  std::vector<std::uint64_t> ids;
  ids.reserve(kTabCalls);
  for (std::size_t i = 0; i < kTabCalls; ++i) ids.push_back(busy->send_call("hold", "{}"));
  ASSERT_TRUE(wait_holding([&] { return holding_ == 6; }));
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == 64; })) << share.queued();
  for (std::size_t i = 6 + 64; i < kTabCalls; ++i) {
    Json refusal = busy->answer(ids[i]);
    EXPECT_EQ(refusal["ok"], false) << refusal;
    EXPECT_EQ(refusal["error"]["code"], "call.busy") << refusal;
    EXPECT_EQ(refusal["error"]["detail"], std::string(ipc::kBusyDetail));
  }
  // A second busy tab takes the two ordinary places left, and waits for more.
  auto other = open_page("tab-busy-b");
  for (int i = 0; i < 4; ++i) other->send_call("hold", "{}");
  ASSERT_TRUE(wait_holding([&] { return holding_ == 8; }));
  // Every ordinary place is held: a third tab's call still runs at once,
  // and so does one of a tool's request, whatever page it names.
  auto third = open_page("tab-third-c");
  EXPECT_EQ(third->call("quick", "{}")["value"], "quick");
  auto tool = mg::testing::page_call(door_->port(), door_->token(), "quick", "{}", 20s);
  EXPECT_EQ(mg::testing::body_of(tool), R"("quick")");

  // 200 requests that each name a page of their own are one caller: they
  // hold only their part of the connections and of the calls, and another
  // tab's calls are answered while they wait.
  std::vector<RawSocket> forged;
  forged.reserve(200);
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    forged.emplace_back(door_->port());
    ASSERT_TRUE(post_call(forged.back(), "hold", "X-Mossgate-Page: forged-page-" + std::to_string(i) + "\r\n"));
  }
  for (auto& socket : forged) {
    if (socket.ok() && status_of(socket.read_response(100ms)) == 400) ++refused;
  }
  EXPECT_GE(refused, 200 - 64) << "the requests' calls were not bounded";
  auto fourth = open_page("tab-fourth-d");
  EXPECT_EQ(fourth->call("quick", "{}")["value"], "quick");
  EXPECT_EQ(third->call("quick", "{}")["value"], "quick");

  // Once the busy tabs go, their places are free again.
  forged.clear();
  busy.reset();
  other.reset();
  EXPECT_TRUE(wait_holding([&] { return holding_ == 0; })) << holding_;
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.running() == 0 && share.queued() == 0; }));
}

// The window's quick commands and sync calls are answered while its slow
// calls hold every place of its share and more wait, and while slow sync
// calls (a key's derivation) run: each call's text is read, and the call
// run, in the share it needs, and a quick command in the window's quick one.
TEST_F(HttpDoorTest, TheWindowsQuickCallsNeverWaitBehindItsSlowOnes) {
  // A call as the window sends it, text and all.
  auto window_call = [this](std::string text, const CancelToken& cancel) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    spawn_window_call(std::move(text), bridge_, nullptr, "main", ipc::Responder([answer](ipc::Reply outcome) {
                        answer->set_value(window_reply_text(std::move(outcome)).c_str());
                      }),
                      cancel);
    return got;
  };
  const ipc::CallCapacity capacity;
  const CancelToken slow_page;
  std::vector<std::future<std::string>> slow;
  slow.reserve(capacity.window_running + 6 + 8);
  for (std::size_t i = 0; i < capacity.window_running + 6; ++i) {
    slow.push_back(window_call(R"({"cmd":"hold","args":{}})", slow_page));
  }
  ASSERT_TRUE(wait_holding([&] { return holding_ == static_cast<int>(capacity.window_running); }));
  const mg::Share& share = *bridge_->dispatcher().share(CallerKind::window);
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == 6; })) << share.queued();
  // Eight sync calls that take their time, as eight unlocks with a wrong
  // password do, more than the threads that once read every call.
  for (int i = 0; i < 8; ++i) slow.push_back(window_call(R"({"cmd":"slow_sync","args":{}})", slow_page));
  ASSERT_TRUE(wait_holding([&] { return syncing_ == 8; }));

  const CancelToken page;
  auto ordinary = window_call(R"({"cmd":"quick","args":{}})", page);
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == 7; })) << share.queued();
  struct Case {
    std::string call;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"value":"sync"}})", R"({"ok":true,"value":"sync"})"},
      {R"({"cmd":"quick_lane","args":{}})", R"({"ok":true,"value":"quick lane"})"},
      // Written otherwise than the page writes it: read with the others.
      {R"({"args":{},"cmd":"quick_lane"})", R"({"ok":true,"value":"quick lane"})"},
      {R"({"cmd":"echo","args":{"value":2}})", R"({"ok":true,"value":2})"},
  };
  for (const Case& c : cases) {
    auto answer = window_call(c.call, page);
    if (c.call.starts_with(R"({"args")")) {
      // Behind the slow calls, like any ordinary one: answered once they end.
      EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout) << c.call;
      slow.push_back(std::move(answer));
      continue;
    }
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << c.call;
    EXPECT_EQ(answer.get(), c.reply);
  }
  EXPECT_EQ(share.queued(), 8u);

  // The slow calls' page goes: they end, and the ordinary call runs.
  slow_page.cancel();
  release_syncs();
  for (auto& answer : slow) ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(ordinary.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ordinary.get(), R"({"ok":true,"value":"quick"})");
}

// A page's quick calls and sync calls are answered beside its slow sync
// calls, and while its large bodies wait to be read behind its slow calls:
// neither a body nor a sync command holds the threads the quick calls need.
TEST_F(HttpDoorTest, APagesQuickCallsNeverWaitBehindBodiesOrSyncCalls) {
  auto page = open_page();
  std::vector<std::uint64_t> syncs;
  syncs.reserve(8);
  for (int i = 0; i < 8; ++i) syncs.push_back(page->send_call("slow_sync", "{}"));
  ASSERT_TRUE(wait_holding([&] { return syncing_ == 8; }));
  EXPECT_EQ(page->call("quick_lane", "{}")["value"], "quick lane");
  EXPECT_EQ(page->call("echo", R"({"value": 1})")["value"], 1);
  // The page's slow calls hold every ordinary place; eight bodies of a
  // hundred thousand members each wait behind them, unread.
  std::vector<std::uint64_t> holds;
  holds.reserve(kPageThreads);
  for (std::size_t i = 0; i < kPageThreads; ++i) holds.push_back(page->send_call("hold", "{}"));
  ASSERT_TRUE(wait_holding([&] { return holding_ == static_cast<int>(kPageThreads); }));
  const std::string wide = R"({"value": )" + mg::testing::wide_object(100000) + "}";
  std::vector<std::uint64_t> bodies;
  bodies.reserve(8);
  for (int i = 0; i < 8; ++i) bodies.push_back(page->send_call("quick", wide));
  const mg::Share& share = *bridge_->dispatcher().share(CallerKind::page);
  ASSERT_TRUE(mg::testing::wait_until([&] { return share.queued() == 8; }, 60s)) << share.queued();
  EXPECT_EQ(page->call("quick_lane", "{}")["value"], "quick lane");
  EXPECT_EQ(page->call("echo", R"({"value": 2})")["value"], 2);
  for (auto id : bodies) EXPECT_FALSE(page->answered(id));
  // The slow calls end: the bodies are read and answered.
  page->close();
  release_syncs();
  EXPECT_TRUE(wait_holding([&] { return holding_ == 0 && syncing_ == 0; }));
}

TEST_F(HttpDoorTest, TheSocketNamesItsPage) {
  for (const std::string& page :
       {std::string(), std::string("short"), std::string(65, 'a'), std::string("a%20b%20c%20d")}) {
    PageSocket socket(door_->port(), door_->token(), page);
    EXPECT_EQ(socket.status(), 400) << page;
  }
}

TEST_F(HttpDoorTest, RepeatedOrEmptyHeadersThatDecideAccessAreRefused) {
  const std::string port = std::to_string(door_->port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string origin = "Origin: http://127.0.0.1:" + port + "\r\n";
  const std::string token = "X-Mossgate-Token: " + door_->token() + "\r\n";
  struct Case {
    const char* what;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"the page's own headers", host + origin + token, 200},
      {"no Origin", host + token, 200},
      {"an empty Origin", host + "Origin: \r\n" + token, 403},
      {"the own Origin twice", host + origin + origin + token, 403},
      {"another Origin after the own one", host + origin + "Origin: http://evil.example\r\n" + token, 403},
      {"the own Host twice", host + host + origin + token, 400},
      {"another Host after the own one", host + "Host: evil.example\r\n" + origin + token, 400},
      {"no Host", origin + token, 400},
      {"the token twice", host + origin + token + token, 401},
      {"a wrong token after the right one", host + origin + token + "X-Mossgate-Token: x\r\n", 401},
  };
  for (const auto& c : cases) {
    RawSocket socket(door_->port());
    ASSERT_TRUE(socket.send_all("POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\n" + c.headers +
                                "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_EQ(status_of(socket.read_response(5s)), c.status) << c.what;
  }
}

TEST_F(HttpDoorTest, OnlyCallsWithTheTokenMayCarryLargeBodies) {
  const std::string big(1 << 20, 'x');
  auto with_token = call("echo", R"({"value": ")" + big + R"("})");
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 200);
  EXPECT_EQ(with_token->body.size(), big.size() + 2);
  // Without the token a body is refused before it is read.
  RawSocket socket(door_->port());
  ASSERT_TRUE(socket.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door_->port()) +
                              "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
  EXPECT_EQ(status_of(socket.read_response(5s)), 413);
}

// Deep and wide bodies through the loopback door: deep values are refused
// while the body is read, wide ones cost time in proportion to their size.
TEST_F(HttpDoorTest, DeepAndWideBodiesAtEverySize) {
  // A machine busy with other suites and a sanitizer reads these slowly.
  read_timeout_ = 180s;
  auto nested = [](std::size_t levels) { return mg::testing::nested_arrays(levels); };
  const std::string wide = mg::testing::wide_object(100000);
  const std::string too_deep = R"("invalid args `value` for command `echo`: value nested deeper than 400 levels")";
  struct Case {
    std::string name;
    std::string value;
    int status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"100 levels", nested(100), 200, Json::parse(nested(100)).dump()},
      {"10,000 levels", nested(10000), 400, too_deep},
      {"75,000 levels", nested(75000), 400, too_deep},
      {"200,000 levels", nested(200000), 400, too_deep},
      {"100,000 members", wide, 200, Json::parse(wide).dump()},
  };
  for (const auto& c : cases) {
    auto res = call("echo", R"({"value": )" + c.value + "}");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body, c.reply) << c.name;
  }
  // Too deep outside every argument: no call at all.
  auto res = call("echo", nested(200000));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"("the request body is not JSON: nested deeper than 401 levels")");
}

// The window's calls are read by the same bounded reader, off its main loop.
TEST_F(HttpDoorTest, WindowCallsAtEverySize) {
  auto window_call = [this](const std::string& text) {
    std::promise<std::string> answer;
    auto got = answer.get_future();
    dispatch_window_call(text, *bridge_, nullptr, "main", ipc::Responder([&answer](ipc::Reply outcome) {
                           answer.set_value(outcome ? outcome->dump() : outcome.error().value().dump());
                         }));
    return got.get();
  };
  const std::string wide = mg::testing::wide_object(100000);
  const std::string too_deep = R"("invalid args `value` for command `echo`: value nested deeper than 400 levels")";
  struct Case {
    std::string name;
    std::string value;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"100 levels", mg::testing::nested_arrays(100), Json::parse(mg::testing::nested_arrays(100)).dump()},
      {"10,000 levels", mg::testing::nested_arrays(10000), too_deep},
      {"200,000 levels", mg::testing::nested_arrays(200000), too_deep},
      {"100,000 members", wide, Json::parse(wide).dump()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_call(R"({"cmd":"echo","args":{"value":)" + c.value + "}}"), c.reply) << c.name;
  }
  // A call that is not JSON is refused with what is wrong and where.
  const std::string too_deep_call = R"("the call is not JSON: nested deeper than 402 levels")";
  EXPECT_EQ(window_call(mg::testing::nested_arrays(200000)), too_deep_call);
  EXPECT_EQ(window_call(R"({"cmd":"echo","args":{},"x":)" + mg::testing::nested_arrays(200000) + "}"), too_deep_call);
  EXPECT_EQ(window_call("{\"cmd\":"),
            R"("the call is not JSON: not valid JSON at line 1 column 8: the text ends before the value does")");
  EXPECT_EQ(window_call(std::string("{\"cmd\":\"echo\",\"args\":{\"value\":1}}\0{}", 36)),
            R"x("the call is not JSON: not valid JSON at line 1 column 34: more text follows the value (byte 0x00)")x");
  EXPECT_EQ(
      window_call(R"({"cmd":"echo","args":{"value":"\udc00"}})"),
      R"("the call is not JSON: not valid JSON at line 1 column 37: half of a surrogate pair stands alone in a \\u escape")");
  EXPECT_EQ(window_call("[1]"), R"("a call needs {\"cmd\": <name>, \"args\": <object>}")");
}

// The door with its connection limits on a clock that stands still: no
// deadline frees a slot, only the door's own rules keep room for the page.
class HostileConnectionsTest : public HttpDoorTest {
 protected:
  HostileConnectionsTest() { clock_ = std::make_shared<ManualClock>(); }
};

// Page calls on fresh connections, each answered correctly well before the
// call's own 5 s limit (a loaded machine may take a second or two);
// `between` runs after each.
void expect_page_calls_answered(const HttpDoor& door, int calls, const std::function<void()>& between = {}) {
  for (int i = 0; i < calls; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto reply = mg::testing::page_call(door.port(), door.token(), "plugin%3Aapp%7Cversion", "{}", 5s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status_of(reply), 200) << "call " << i;
    EXPECT_EQ(mg::testing::body_of(reply), R"("0.2.2")") << "call " << i;
    EXPECT_LT(took, 3s) << "call " << i;
    if (between) between();
  }
}

TEST_F(HostileConnectionsTest, SlowHeadersFromOthersDoNotStallThePage) {
  // 64 connections without the token, each dribbling an endless head: a
  // byte more on each after every call of the page.
  std::vector<RawSocket> slow;
  slow.reserve(64);
  for (int i = 0; i < 64; ++i) slow.emplace_back(door_->port());
  auto drip = [&slow](std::string_view bytes) {
    for (auto& s : slow) {
      if (s.ok() && !s.send_all(bytes)) s.close();
    }
  };
  drip("GET / HTTP/1.1\r\nX-Slow: ");
  ASSERT_TRUE(mg::testing::wait_until([&] { return door_->open_connections() == 64u; })) << door_->open_connections();
  auto page = open_page();
  expect_page_calls_answered(*door_, 10, [&] {
    drip("a");
    EXPECT_EQ(page->call("plugin:app|version", "{}")["value"], "0.2.2");
  });
}

TEST_F(HostileConnectionsTest, SlowBodiesFromOthersDoNotLockOutThePage) {
  // 63 connections, each asking for a file with a body announced and never
  // sent, beside the page's own socket: the page's calls still pass.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(door_->port()) + "\r\n";
  std::vector<RawSocket> slow;
  slow.reserve(63);
  for (int i = 0; i < 63; ++i) {
    slow.emplace_back(door_->port());
    const char* method = i % 3 == 0 ? "POST /x" : "GET /assets/app.js";
    ASSERT_TRUE(slow.back().send_all(std::string(method) + " HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n"));
  }
  auto page = open_page();
  // No file request waits for a body: each was refused at once, and its
  // connection stays open as long as its client keeps it.
  for (auto& s : slow) EXPECT_EQ(status_of(s.read_response(5s)), 413);
  expect_page_calls_answered(*door_, 10);
  EXPECT_EQ(page->call("plugin:app|version", "{}")["value"], "0.2.2");
}

TEST_F(HostileConnectionsTest, IdleSocketsFromOthersDoNotDelayThePage) {
  std::vector<RawSocket> idle;
  idle.reserve(500);
  for (int i = 0; i < 500; ++i) idle.emplace_back(door_->port());
  // Within the cap of 140, the 500th shed the 360th.
  ASSERT_TRUE(idle[359].closed_by_peer(10s));
  EXPECT_TRUE(mg::testing::wait_until([&] { return door_->open_connections() == 140u; })) << door_->open_connections();
  expect_page_calls_answered(*door_, 5);
  // The host kept its cap: the oldest idle sockets were shed.
  int shed = 0;
  for (int i = 0; i < 100; ++i) shed += idle[i].closed_by_peer(10ms) ? 1 : 0;
  EXPECT_EQ(shed, 100);
  EXPECT_FALSE(idle[499].closed_by_peer(10ms)) << "a newer idle socket went before older ones";
}

TEST_F(HttpDoorTest, APageThatStopsReadingLosesItsSocketNotMessagesBetween) {
  RawSocket page(door_->port());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.send_all(mg::testing::socket_upgrade(door_->port(), door_->token(), "test-page")));
  ASSERT_NE(page.read_some(5s), "");
  ASSERT_TRUE(
      page.send_all(mg::testing::client_frame(0x1,
                                              "1 plugin:event|listen\n"
                                              R"({"event": "tick", "target": {"kind": "Any"}, "handler": 5})")));
  ASSERT_TRUE(mg::testing::wait_until([&] { return events_->size() == 1u; }));
  // Far more than the socket buffers and the stream's queue hold while the
  // page reads nothing.
  constexpr int kTicks = 300000;
  // A slow build (a sanitizer's) takes more than the usual 30 s to emit them.
  read_timeout_ = 180s;
  auto emitted = call("emit_ticks", "{\"n\": " + std::to_string(kTicks) + "}");
  ASSERT_TRUE(emitted) << httplib::to_string(emitted.error());
  ASSERT_EQ(emitted->status, 200);

  std::string received;
  auto until = std::chrono::steady_clock::now() + 30s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd p{page.fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::recv(page.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended = true;
    } else {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(ended) << "the socket of a page that stopped reading stays open";
  // What arrived is every tick from the first, without a gap, up to the break.
  static const std::regex tick(R"re("event":"tick","id":\d+,"payload":(\d+)\})re");
  long expected = 0;
  for (auto it = std::sregex_iterator(received.begin(), received.end(), tick); it != std::sregex_iterator(); ++it) {
    long value = std::stol((*it)[1].str());
    ASSERT_EQ(value, expected) << "a gap in the stream";
    ++expected;
  }
  EXPECT_GE(expected, 4096);
  EXPECT_LT(expected, kTicks);
}

}  // namespace
}  // namespace mg::host
