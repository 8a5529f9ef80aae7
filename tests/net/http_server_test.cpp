#include "net/http_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/thread_name.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "refused_threads.hpp"
#include "testing.hpp"
#include "thread_names.hpp"

namespace mg::net {
namespace {

using namespace std::chrono_literals;
using mg::testing::body_of;
using mg::testing::RawSocket;
using mg::testing::status_of;

// Short limits, so that every deadline shows within a test's time.
HttpServer::Limits small_limits() {
  HttpServer::Limits limits;
  limits.header_deadline = 600ms;
  limits.idle_timeout = 600ms;
  limits.body_deadline = 600ms;
  limits.untrusted_body_deadline = 600ms;
  limits.write_timeout = 2s;
  limits.max_connections = 8;
  limits.reserved_for_trusted = 1;
  limits.max_header_bytes = 2048;
  limits.max_body_bytes = 1000;
  limits.untrusted_body_bytes = 100;
  return limits;
}

// Answers "<method> <target> <body>".
void echo(const Request& request, Reply reply) {
  std::move(reply).send(Response::text(200, request.method + " " + request.target + " " + request.body));
}

// Requests that carry "X-Key: key" are trusted; "X-Refuse" is answered 401
// at once; GET takes no body; a trusted GET of "/stream" is long-lived.
HttpServer::Admission key_admission(const Request& head) {
  if (head.header("X-Refuse")) return HttpServer::Admission::refused(Response::text(401, "no"));
  auto admission = HttpServer::Admission::of(head.header("X-Key") == "key");
  if (head.method == "GET") admission.body_limit = 0;
  admission.long_lived = head.target == "/stream";
  return admission;
}

std::string request(std::string_view method, std::string_view target, std::string_view extra = "",
                    std::string_view body = "") {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n";
  text += extra;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

// Each behaviour with one I/O thread, and with several sharing the
// connections (and the caps).
class HttpServerTest : public ::testing::TestWithParam<int> {
 protected:
  void start(HttpServer::Limits limits = small_limits(), HttpServer::Handler handler = echo,
             HttpServer::Admit admit = key_admission, std::shared_ptr<const Clock> clock = real_clock()) {
    HttpServer::Options options;
    options.limits = limits;
    options.name = "test-http";
    options.io_threads = GetParam();
    auto server = HttpServer::bind(options, std::move(clock));
    ASSERT_OK(server);
    server_ = std::move(*server);
    ASSERT_OK(server_->serve(std::move(handler), std::move(admit)));
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  int port() const { return server_->port(); }

  // One request on a fresh connection; the raw response.
  std::optional<std::string> exchange(const std::string& text) {
    RawSocket socket(port());
    if (!socket.send_all(text)) return std::nullopt;
    return socket.read_response(5s);
  }

  std::unique_ptr<HttpServer> server_;
};

TEST_P(HttpServerTest, AnswersAndKeepsTheConnection) {
  start();
  RawSocket socket(port());
  ASSERT_TRUE(socket.send_all(request("POST", "/a?x=1", "", "hello")));
  auto first = socket.read_response(5s);
  EXPECT_EQ(status_of(first), 200);
  EXPECT_EQ(body_of(first), "POST /a?x=1 hello");
  EXPECT_NE(first->find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // Two requests written at once are answered in order on the same connection.
  ASSERT_TRUE(socket.send_all(request("GET", "/b") + request("GET", "/c")));
  EXPECT_EQ(body_of(socket.read_response(5s)), "GET /b ");
  EXPECT_EQ(body_of(socket.read_response(5s)), "GET /c ");
  // HEAD: the head of the answer, without its body.
  ASSERT_TRUE(socket.send_all(request("HEAD", "/d") + request("GET", "/e")));
  auto both = socket.read_response(5s);
  ASSERT_TRUE(both);
  EXPECT_NE(both->find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_EQ(both->find("HEAD /d"), std::string::npos);
}

TEST_P(HttpServerTest, RefusesWhatItCannotRead) {
  start();
  struct Case {
    const char* what;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
      {"malformed request line", "GET\r\n\r\n", 400},
      {"head over its limit", request("GET", "/", "X-Big: " + std::string(3000, 'a') + "\r\n"), 431},
      {"untrusted body over its limit", request("POST", "/", "", std::string(101, 'a')), 413},
      {"untrusted body at its limit", request("POST", "/", "", std::string(100, 'a')), 200},
      {"trusted body at its limit", request("POST", "/", "X-Key: key\r\n", std::string(1000, 'a')), 200},
      {"trusted body over its limit", request("POST", "/", "X-Key: key\r\n", std::string(1001, 'a')), 413},
      {"chunked body over its limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'a') +
           "\r\n0\r\n\r\n",
       413},
      {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
      {"malformed chunk", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"refused by the admission check", request("GET", "/", "X-Refuse: 1\r\n"), 401},
      {"a body where none is taken", request("GET", "/", "", "a"), 413},
      {"a chunked body where none is taken", "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       413},
      {"an empty body where none is taken", request("GET", "/", "Content-Length: 0\r\n"), 200},
  };
  for (const auto& c : cases) {
    auto response = exchange(c.text);
    EXPECT_EQ(status_of(response), c.status) << c.what << "\n" << response.value_or("(nothing)");
  }
}

TEST_P(HttpServerTest, RefusalArrivesThoughTheBodyIsNeverRead) {
  start();
  // The client sends a large body that the server never reads; closing with
  // that data unread must not reset the connection before the answer is read.
  RawSocket socket(port());
  ASSERT_TRUE(socket.send_all(request("POST", "/", "X-Refuse: 1\r\n", std::string(50000, 'a'))));
  auto response = socket.read_response(5s);
  EXPECT_EQ(status_of(response), 401);
  EXPECT_EQ(body_of(response), "no");
  EXPECT_NE(response->find("Connection: close\r\n"), std::string::npos);
}

TEST_P(HttpServerTest, ExpectContinueGetsItsInterimAnswer) {
  start();
  RawSocket socket(port());
  ASSERT_TRUE(socket.send_all("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  EXPECT_EQ(socket.read_some(2s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(socket.send_all("ok"));
  EXPECT_EQ(body_of(socket.read_response(5s)), "POST / ok");
}

TEST_P(HttpServerTest, DeadlinesCloseSlowAndIdleConnections) {
  start();
  // A head trickling in byte by byte, faster than any per-read time-out,
  // is cut at the whole-head deadline.
  RawSocket slow(port());
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (std::size_t i = 0; i < head.size() && !stop; ++i) {
      if (!slow.send_all(head.substr(i, 1))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  // The drip would take more than 50 s; the cut comes long before, however
  // late the loaded machine lets the server run.
  EXPECT_TRUE(slow.closed_by_peer(20s)) << "a slow head was never cut";
  stop = true;
  drip.join();

  // A connection that says nothing is closed; so is one kept alive after an answer.
  RawSocket silent(port());
  EXPECT_TRUE(silent.closed_by_peer(5s));
  RawSocket kept(port());
  ASSERT_TRUE(kept.send_all(request("GET", "/")));
  EXPECT_EQ(status_of(kept.read_response(5s)), 200);
  EXPECT_TRUE(kept.closed_by_peer(5s));

  // A body that stops arriving is cut too.
  RawSocket stalled(port());
  ASSERT_TRUE(stalled.send_all("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\nabc"));
  EXPECT_TRUE(stalled.closed_by_peer(5s));
}

// A connection's deadline moves at each step of a request, sooner or later
// than the one before: a sooner one cuts at its own time, and a later one
// is not cut at the time of the one it replaced.
TEST_P(HttpServerTest, DeadlinesThatMoveSoonerOrLaterCutAtTheirOwnTime) {
  auto limits = small_limits();
  limits.idle_timeout = limits.body_deadline = limits.untrusted_body_deadline = 60s;
  start(limits);
  // After an answer the idle time (long) runs; the first byte of the next
  // head starts the head's own, sooner, deadline.
  RawSocket kept(port());
  ASSERT_TRUE(kept.send_all(request("GET", "/")));
  ASSERT_EQ(status_of(kept.read_response(5s)), 200);
  // Past the first head's time the connection is still there: only the
  // idle time is waited for.
  EXPECT_FALSE(kept.closed_by_peer(limits.header_deadline * 2)) << "an idle connection was cut at the head's time";
  ASSERT_TRUE(kept.send_all("GET /next HTTP/1.1\r\n"));
  EXPECT_TRUE(kept.closed_by_peer(10s)) << "a head begun on a kept connection waited for the idle time";

  // A head's deadline (short) gives way to the body's (long): the body
  // still comes in well after the head's time.
  RawSocket body(port());
  ASSERT_TRUE(body.send_all("POST /late HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"));
  EXPECT_FALSE(body.closed_by_peer(limits.header_deadline * 2)) << "a body was cut at the head's time";
  ASSERT_TRUE(body.send_all("abc"));
  EXPECT_EQ(body_of(body.read_response(5s)), "POST /late abc");
}

TEST_P(HttpServerTest, DeadlinesComeByTheServersClock) {
  // Deadlines far away in real time: only the clock's steps bring them.
  auto limits = small_limits();
  limits.header_deadline = limits.idle_timeout = limits.body_deadline = limits.untrusted_body_deadline = 30s;
  limits.write_timeout = 30s;
  auto clock = std::make_shared<ManualClock>();
  start(limits, echo, key_admission, clock);
  // A head completed just before its deadline is served, and the idle
  // time then starts afresh.
  RawSocket kept(port());
  ASSERT_TRUE(kept.send_all("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(mg::testing::wait_until([&] { return server_->open_connections() == 1u; }));
  clock->advance(30s - 1ms);
  ASSERT_TRUE(kept.send_all("Host: h\r\n\r\n"));
  ASSERT_EQ(status_of(kept.read_response(5s)), 200);
  clock->advance(30s - 1ms);
  ASSERT_TRUE(kept.send_all(request("GET", "/again")));
  ASSERT_EQ(body_of(kept.read_response(5s)), "GET /again ");
  // The whole time passes: the idle connection is closed, as are one that
  // never sent its head and one whose body stopped arriving.
  RawSocket silent(port());
  RawSocket stalled(port());
  // The interim answer shows that the body's time has started.
  ASSERT_TRUE(stalled.send_all("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 50\r\n\r\n"));
  ASSERT_EQ(stalled.read_some(5s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(stalled.send_all("abc"));
  ASSERT_TRUE(mg::testing::wait_until([&] { return server_->open_connections() == 3u; }));
  clock->advance(30s);
  EXPECT_TRUE(kept.closed_by_peer(5s));
  EXPECT_TRUE(silent.closed_by_peer(5s));
  EXPECT_TRUE(stalled.closed_by_peer(5s));
}

TEST_P(HttpServerTest, AFullServerShedsTheOldestIdleConnection) {
  // Deadlines far away: only shedding may close a connection here.
  auto limits = small_limits();
  limits.header_deadline = limits.idle_timeout = 30s;
  start(limits);
  // One connection that has carried a trusted request, then idle ones.
  RawSocket trusted(port());
  ASSERT_TRUE(trusted.send_all(request("GET", "/", "X-Key: key\r\n")));
  ASSERT_EQ(status_of(trusted.read_response(5s)), 200);
  std::vector<RawSocket> idle;
  // Each accepted before the next comes, so that their order is known.
  for (std::size_t i = 0; i < 7; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(mg::testing::wait_until([&] { return server_->open_connections() == i + 2; }))
        << server_->open_connections();
  }
  // Over the cap: the oldest untrusted idle connection goes, and the
  // newcomer is answered.
  auto answer = exchange(request("GET", "/new"));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_TRUE(idle[0].closed_by_peer(5s));
  EXPECT_FALSE(idle[6].closed_by_peer(100ms));
  EXPECT_FALSE(trusted.closed_by_peer(100ms)) << "a trusted connection went before untrusted ones";
  EXPECT_LE(server_->open_connections(), 8u);
}

TEST_P(HttpServerTest, BusyUntrustedRequestsLeaveRoomForTrustedOnes) {
  // Untrusted requests are held by the handler until released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  start(small_limits(), [released, &held](const Request& request, Reply reply) {
    if (!request.trusted) {
      ++held;
      std::thread([released, reply = std::move(reply)]() mutable {
        released.wait();
        std::move(reply).send(Response::text(200, "late"));
      }).detach();
      return;
    }
    std::move(reply).send(Response::text(200, "trusted"));
  });
  std::vector<RawSocket> busy;
  for (int i = 0; i < 7; ++i) {
    busy.emplace_back(port());
    ASSERT_TRUE(busy.back().send_all(request("GET", "/")));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return held == 7; })) << held;
  // Seven of eight slots busy with untrusted work: one more untrusted
  // request is refused, a trusted one is served.
  EXPECT_EQ(status_of(exchange(request("GET", "/"))), 503);
  auto trusted = exchange(request("GET", "/", "X-Key: key\r\n"));
  EXPECT_EQ(status_of(trusted), 200);
  EXPECT_EQ(body_of(trusted), "trusted");
  release.set_value();
  for (auto& s : busy) EXPECT_EQ(body_of(s.read_response(5s)), "late");
}

// Many untrusted clients at once, spread over the I/O threads: no more of
// them are taken than the room left beside the trusted caller's, and no
// more connections stay open than the cap; every other client is answered
// 503 or closed.
TEST_P(HttpServerTest, ManyClientsAtOnceNeverPassTheCaps) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  start(small_limits(), [released, &held](const Request&, Reply reply) {
    ++held;
    std::thread([released, reply = std::move(reply)]() mutable {
      released.wait();
      std::move(reply).send(Response::text(200, "late"));
    }).detach();
  });
  constexpr int kClients = 24;
  std::atomic<int> turned_away{0};
  std::atomic<int> late{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      RawSocket socket(port());
      auto answer = socket.send_all(request("GET", "/")) ? socket.read_response(30s) : std::nullopt;
      if (body_of(answer) == "late") {
        ++late;
      } else {
        EXPECT_TRUE(!answer || status_of(answer) == 503) << *answer;
        ++turned_away;
      }
    });
  }
  EXPECT_TRUE(mg::testing::wait_until([&] { return held + turned_away == kClients; }, 30s))
      << held << " held, " << turned_away << " turned away";
  const auto& limits = small_limits();
  EXPECT_GE(held.load(), 1);
  EXPECT_LE(held.load(), static_cast<int>(limits.max_connections - limits.reserved_for_trusted));
  EXPECT_LE(server_->open_connections(), limits.max_connections);
  release.set_value();
  for (auto& c : clients) c.join();
  EXPECT_EQ(late.load(), held.load());
}

TEST_P(HttpServerTest, RepliesFromAnyThreadAndDroppedOnes) {
  start(small_limits(), [](const Request& request, Reply reply) {
    if (request.target == "/drop") return;  // dropped unsent: 500
    std::thread([reply = std::move(reply)]() mutable {
      std::this_thread::sleep_for(50ms);
      std::move(reply).send(Response::json(202, "{}"));
    }).detach();
  });
  auto later = exchange(request("GET", "/later"));
  EXPECT_EQ(status_of(later), 202);
  EXPECT_EQ(body_of(later), "{}");
  EXPECT_EQ(status_of(exchange(request("GET", "/drop"))), 500);
}

TEST_P(HttpServerTest, AClientThatLeavesCancelsItsRequestAndFreesItsPlace) {
  std::mutex mutex;
  std::vector<Reply> held;
  start(small_limits(), [&](const Request& request, Reply reply) {
    if (request.target == "/now") return echo(request, std::move(reply));
    std::lock_guard lock(mutex);
    held.push_back(std::move(reply));
  });
  auto held_count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  // A client that pipelines its next request while the first is handled
  // stays, and both are answered in order.
  RawSocket stays(port());
  ASSERT_TRUE(stays.send_all(request("GET", "/wait") + request("GET", "/now")));
  // Every other place open to untrusted requests is taken by one that waits,
  // whose client then goes.
  std::vector<RawSocket> leaving;
  for (int i = 0; i < 6; ++i) {
    leaving.emplace_back(port());
    ASSERT_TRUE(leaving.back().send_all(request("GET", "/wait")));
  }
  ASSERT_TRUE(mg::testing::wait_until([&] { return held_count() == 7; })) << held_count();
  std::vector<CancelToken> gone;
  {
    std::lock_guard lock(mutex);
    for (const auto& reply : held) gone.push_back(reply.client_gone());
  }
  for (const auto& token : gone) EXPECT_FALSE(token.is_cancelled());
  for (auto& socket : leaving) socket.close();
  // Their requests are cancelled and their connections closed at once.
  auto cancelled = [&] { return std::count_if(gone.begin(), gone.end(), [](auto& t) { return t.is_cancelled(); }); };
  EXPECT_TRUE(mg::testing::wait_until([&] { return cancelled() == 6 && server_->open_connections() == 1; }, 20s));
  EXPECT_EQ(cancelled(), 6);
  EXPECT_EQ(server_->open_connections(), 1u);
  // The one that stayed is not cancelled and gets both answers.
  {
    std::lock_guard lock(mutex);
    auto left = std::find_if(held.begin(), held.end(), [](auto& r) { return !r.client_gone().is_cancelled(); });
    ASSERT_NE(left, held.end());
    std::move(*left).send(Response::text(200, "first"));
  }
  EXPECT_EQ(body_of(stays.read_response(5s)), "first");
  EXPECT_EQ(body_of(stays.read_response(5s)), "GET /now ");
  // New clients get the freed places.
  EXPECT_EQ(body_of(exchange(request("GET", "/now"))), "GET /now ");
  std::lock_guard lock(mutex);
  held.clear();
}

TEST_P(HttpServerTest, AClientThatOnlyClosesItsSendingSideGetsItsAnswer) {
  std::mutex mutex;
  std::map<std::string, Reply> held;
  start(small_limits(), [&](const Request& request, Reply reply) {
    std::lock_guard lock(mutex);
    held.emplace(request.target, std::move(reply));
  });
  auto reply_of = [&](const std::string& target) -> Reply* {
    std::lock_guard lock(mutex);
    auto it = held.find(target);
    return it == held.end() ? nullptr : &it->second;
  };
  // Three clients send a request that waits: two then close their sending
  // side (in HTTP/1.1 and in HTTP/1.0), one closes the connection.
  RawSocket half(port());
  ASSERT_TRUE(half.send_all(request("GET", "/half")));
  RawSocket old(port());
  ASSERT_TRUE(old.send_all("GET /old HTTP/1.0\r\n\r\n"));
  RawSocket gone(port());
  ASSERT_TRUE(gone.send_all(request("GET", "/gone")));
  ASSERT_TRUE(mg::testing::wait_until([&] { return reply_of("/half") && reply_of("/old") && reply_of("/gone"); }));
  const CancelToken half_gone = reply_of("/half")->client_gone();
  const CancelToken old_gone = reply_of("/old")->client_gone();
  const CancelToken gone_gone = reply_of("/gone")->client_gone();
  half.shutdown_write();
  old.shutdown_write();
  gone.close();
  // The one that left is cancelled; whenever that is seen, the two that
  // wait are not, and each gets its answer, the connection's last.
  EXPECT_TRUE(mg::testing::wait_until([&] { return gone_gone.is_cancelled(); }, 20s));
  EXPECT_FALSE(half_gone.is_cancelled());
  EXPECT_FALSE(old_gone.is_cancelled());
  // The server has seen the HTTP/1.1 client close its side once it sends the
  // interim answer that tells it from one that has gone (the clients may be
  // on other I/O threads than the one that saw the gone one).
  EXPECT_EQ(half.read_some(5s), "HTTP/1.1 100 Continue\r\n\r\n");
  std::move(*reply_of("/half")).send(Response::text(200, "half"));
  std::move(*reply_of("/old")).send(Response::text(200, "old"));
  auto answer = half.read_response(5s);
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer), "half");
  EXPECT_NE(answer.value_or("").find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(half.closed_by_peer(5s));
  EXPECT_EQ(body_of(old.read_response(5s)), "old");
  std::lock_guard lock(mutex);
  held.clear();
}

TEST(HttpServerRunner, HandlersRunAsTasksOfTheGivenPoolAndARefusedOneAnswers500) {
  std::atomic<int> handed{0};
  std::atomic<bool> refuse{false};
  HttpServer::Options options;
  options.limits = small_limits();
  options.run_handler = [&](std::move_only_function<void()> task) {
    if (refuse) return false;
    ++handed;
    std::thread(std::move(task)).detach();
    return true;
  };
  auto server = HttpServer::bind(std::move(options), real_clock());
  ASSERT_OK(server);
  ASSERT_OK((*server)->serve([](const Request& request, Reply reply) {
    std::move(reply).send(Response::text(200, request.target + " " + current_thread_name()));
  }));
  RawSocket socket((*server)->port());
  ASSERT_TRUE(socket.send_all(request("GET", "/a") + request("GET", "/b")));
  auto first = body_of(socket.read_response(5s));
  auto second = body_of(socket.read_response(5s));
  EXPECT_TRUE(first.starts_with("/a ")) << first;
  EXPECT_TRUE(second.starts_with("/b ")) << second;
  // Not on threads of the server's own.
  EXPECT_EQ(first.find("-work"), std::string::npos) << first;
  EXPECT_EQ(handed, 2);
  refuse = true;
  ASSERT_TRUE(socket.send_all(request("GET", "/c")));
  EXPECT_EQ(status_of(socket.read_response(5s)), 500);
  (*server)->stop();
}

// A handler on the I/O thread: its answers are written at once from there,
// whole or in part, and the connection goes on in order.
TEST(HttpServerOnIoThread, AnswersWrittenAtOnceKeepTheirOrderAndTheirBytes) {
  constexpr std::size_t kBig = std::size_t{3} << 20;
  auto held = std::make_shared<const std::string>(kBig, 'h');
  HttpServer::Options options;
  options.limits = small_limits();
  // Not a test of the deadlines: a machine busy with a sanitizer's build
  // may hold the I/O thread longer than the small ones between two reads.
  options.limits.header_deadline = 10s;
  options.limits.idle_timeout = 10s;
  options.handler_on_io_thread = true;
  auto server = HttpServer::bind(std::move(options), real_clock());
  ASSERT_OK(server);
  ASSERT_OK((*server)->serve([held](const Request& request, Reply reply) {
    if (request.target == "/big") {
      // Far more than a socket takes at once: the rest follows from the loop.
      std::move(reply).send(Response::text(200, std::string(kBig, 'b')));
    } else if (request.target == "/held") {
      std::move(reply).send(Response::json(200, held, *held));
    } else {
      std::move(reply).send(Response::text(200, request.target));
    }
  }));
  RawSocket socket((*server)->port());
  // Many requests at once: each answer is out before the next is taken up.
  std::string many;
  for (int i = 0; i < 300; ++i) many += request("GET", "/" + std::to_string(i));
  ASSERT_TRUE(socket.send_all(many));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(body_of(socket.read_response(5s)), "/" + std::to_string(i));
  // Large answers, read only once the server has written what it could.
  ASSERT_TRUE(socket.send_all(request("GET", "/big") + request("GET", "/held")));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(body_of(socket.read_response(10s)), std::string(kBig, 'b'));
  EXPECT_EQ(body_of(socket.read_response(10s)), *held);
  // HEAD: the head of that answer alone, then the next answer.
  ASSERT_TRUE(socket.send_all(request("HEAD", "/big") + request("GET", "/after")));
  std::string rest;
  char buffer[4096];
  for (int i = 0; i < 100 && rest.find("\r\n\r\n/after") == std::string::npos; ++i) {
    pollfd ready{socket.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(rest.find("Content-Length: " + std::to_string(kBig) + "\r\n"), std::string::npos) << rest;
  EXPECT_EQ(rest.find('b'), std::string::npos) << rest;
  EXPECT_TRUE(rest.ends_with("\r\n\r\n/after")) << rest;
  (*server)->stop();
}

// Clients that come and go: a newcomer takes the lane left free, never one
// where another connection is still open.
TEST(HttpServerLanes, ANewcomerGoesToTheLaneWithTheFewestConnections) {
  HttpServer::Options options;
  options.limits = small_limits();
  options.limits.idle_timeout = 20s;
  options.io_threads = 2;
  options.handler_on_io_thread = true;
  auto server = HttpServer::bind(std::move(options), real_clock());
  ASSERT_OK(server);
  ASSERT_OK((*server)->serve([](const Request&, Reply reply) {
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    std::move(reply).send(Response::text(200, thread.str()));
  }));
  auto lane_of = [](RawSocket& socket) {
    EXPECT_TRUE(socket.send_all(request("GET", "/")));
    return body_of(socket.read_response(5s));
  };
  RawSocket first((*server)->port());
  const std::string first_lane = lane_of(first);
  std::string second_lane;
  {
    RawSocket second((*server)->port());
    second_lane = lane_of(second);
  }
  ASSERT_NE(first_lane, second_lane);
  ASSERT_TRUE(mg::testing::wait_until([&] { return (*server)->open_connections() == 1; }, 5s));
  RawSocket third((*server)->port());
  EXPECT_EQ(lane_of(third), second_lane);
  // And the one still open keeps its own.
  EXPECT_EQ(lane_of(first), first_lane);
  (*server)->stop();
}

TEST_P(HttpServerTest, StopFreesThePortAndLetsRequestsFinish) {
  // The request is held until the stop has begun: the idle connection is
  // closed first.
  std::promise<void> entered;
  std::promise<void> finish;
  std::shared_future<void> finishing = finish.get_future().share();
  start(small_limits(), [&entered, finishing](const Request&, Reply reply) {
    entered.set_value();
    finishing.wait();
    std::move(reply).send(Response::text(200, "finished"));
  });
  int used = port();
  RawSocket busy(used);
  ASSERT_TRUE(busy.send_all(request("GET", "/")));
  entered.get_future().wait();
  RawSocket idle(used);
  std::thread stopper([this] { server_->stop(); });
  EXPECT_TRUE(idle.closed_by_peer(5s));
  finish.set_value();
  stopper.join();
  EXPECT_EQ(body_of(busy.read_response(2s)), "finished");
  HttpServer::Options again;
  again.port = used;
  // A server is never built without a clock; the port stays free.
  EXPECT_ERROR(HttpServer::bind(again, nullptr), "other");
  auto second = HttpServer::bind(again, real_clock());
  EXPECT_OK(second);
  auto taken = HttpServer::bind(again, real_clock());
  EXPECT_ERROR(taken, "io");
}

TEST_P(HttpServerTest, OnlyTrustedRequestsMayTakeTheirTimeOverABody) {
  auto limits = small_limits();
  limits.body_deadline = 30s;
  limits.untrusted_body_deadline = 300ms;
  start(limits);
  RawSocket untrusted(port());
  ASSERT_TRUE(untrusted.send_all("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\nabc"));
  RawSocket trusted(port());
  ASSERT_TRUE(trusted.send_all("POST / HTTP/1.1\r\nHost: h\r\nX-Key: key\r\nContent-Length: 5\r\n\r\nabc"));
  EXPECT_TRUE(untrusted.closed_by_peer(5s)) << "an untrusted body that stops arriving is never cut";
  EXPECT_FALSE(trusted.closed_by_peer(1s)) << "a trusted body was cut at the untrusted deadline";
  ASSERT_TRUE(trusted.send_all("de"));
  EXPECT_EQ(body_of(trusted.read_response(5s)), "POST / abcde");
}

// Untrusted requests that the handler holds until `released`; trusted
// "/wait" requests are held the same way and marked long-lived; "/stream"
// requests, long-lived from their head on, are kept open to the end; other
// trusted requests are answered at once.
struct Holding {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holds_refused{0};
  // Requests the handler has held, kept open or answered.
  std::atomic<int> handled{0};
  std::mutex open_mutex;
  std::vector<Reply> open;

  HttpServer::Handler handler() {
    return [this](const Request& request, Reply reply) {
      bool wait = request.trusted && request.target == "/wait";
      if (wait && !reply.hold()) {
        ++holds_refused;
        std::move(reply).send(Response::text(503, "full"));
        ++handled;
        return;
      }
      if (!request.trusted || wait) {
        std::thread([released = released, reply = std::move(reply)]() mutable {
          released.wait();
          std::move(reply).send(Response::text(200, "late"));
        }).detach();
        ++handled;
        return;
      }
      if (request.target == "/stream") {
        std::lock_guard lock(open_mutex);
        open.push_back(std::move(reply));
        ++handled;
        return;
      }
      std::move(reply).send(Response::text(200, "trusted"));
      ++handled;
    };
  }
};

TEST_P(HttpServerTest, LongLivedRequestsNeverTakeTheRoomKeptForTrustedOnes) {
  // The scenario of a page under load: every untrusted slot busy, and more
  // long-lived trusted requests (sockets, calls waiting for the user) than
  // the cap has room for. The clock stands still: no deadline frees a slot.
  auto limits = small_limits();
  limits.max_long_lived = 6;
  Holding holding;
  start(limits, holding.handler(), key_admission, std::make_shared<ManualClock>());
  std::vector<RawSocket> sockets;
  auto open = [&](const std::string& text) {
    const int handled = holding.handled;
    sockets.emplace_back(port());
    ASSERT_TRUE(sockets.back().send_all(text));
    // Each request is with its handler (held, kept open) before the next
    // connection comes.
    ASSERT_TRUE(mg::testing::wait_until([&] { return holding.handled > handled; }));
  };
  for (int i = 0; i < 7; ++i) open(request("GET", "/"));
  for (int i = 0; i < 3; ++i) open(request("GET", "/stream", "X-Key: key\r\n"));
  for (int i = 0; i < 3; ++i) open(request("GET", "/wait", "X-Key: key\r\n"));
  EXPECT_EQ(server_->open_connections(), 13u);
  // A short exchange's connection leaves once the server has seen its
  // client close. Until then it holds the eighth place, and a newcomer that
  // finds it still finishing its answer (not idle, so not to be shed) is
  // turned away at the door: the next request waits for it to go.
  auto settled = [&] { return mg::testing::wait_until([&] { return server_->open_connections() == 13u; }); };
  // Trusted short requests are still served, one after another.
  for (int i = 0; i < 3; ++i) {
    auto trusted = exchange(request("GET", "/", "X-Key: key\r\n"));
    EXPECT_EQ(body_of(trusted), "trusted") << "request " << i;
    ASSERT_TRUE(settled()) << server_->open_connections();
  }
  EXPECT_EQ(status_of(exchange(request("GET", "/"))), 503) << "an untrusted request took the kept room";
  ASSERT_TRUE(settled()) << server_->open_connections();
  // Long-lived requests beyond their own cap are turned away.
  EXPECT_EQ(status_of(exchange(request("GET", "/stream", "X-Key: key\r\n"))), 503);
  ASSERT_TRUE(settled()) << server_->open_connections();
  EXPECT_EQ(status_of(exchange(request("GET", "/wait", "X-Key: key\r\n"))), 503);
  EXPECT_EQ(holding.holds_refused, 1);
  // The short exchanges' connections are gone.
  ASSERT_TRUE(mg::testing::wait_until([&] { return server_->open_connections() == 13u; }))
      << server_->open_connections();
  holding.release.set_value();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(body_of(sockets[i].read_response(5s)), "late") << "untrusted " << i;
  for (int i = 10; i < 13; ++i) EXPECT_EQ(body_of(sockets[i].read_response(5s)), "late") << "held " << i;
  // Their room is free again once they are answered; back under the cap,
  // the one for which it has room serves the next request (the others close).
  int kept = 0;
  for (int i = 10; i < 13; ++i) {
    if (sockets[i].send_all(request("GET", "/", "X-Key: key\r\n"))) {
      kept += body_of(sockets[i].read_response(2s)) == "trusted" ? 1 : 0;
    }
  }
  EXPECT_EQ(kept, 1);
  auto again = exchange(request("GET", "/wait", "X-Key: key\r\n"));
  EXPECT_EQ(body_of(again), "late");
}

// A handler's WebSocket: text both ways on the upgraded connection, the
// message limit held, a bad upgrade refused, the long-lived cap kept, and
// the server's stop ending the socket.
TEST_P(HttpServerTest, AWebSocketCarriesMessagesBothWaysWithinItsLimits) {
  HttpServer::Limits limits = small_limits();
  limits.max_long_lived = 1;
  auto closed = std::make_shared<std::atomic<int>>(0);
  start(
      limits,
      [closed](const Request& request, Reply reply) {
        WebSocketOptions options;
        options.max_message_bytes = 64;
        // The socket comes back to this thread once the upgrade is posted; a
        // message may reach the I/O thread before then, and waits for it.
        auto made = std::make_shared<std::promise<std::shared_ptr<WebSocket>>>();
        options.on_message = [socket = made->get_future().share()](WebSocketMessage message) {
          socket.get()->send("echo:" + std::move(message).join());
        };
        options.on_closed = [closed] { ++*closed; };
        made->set_value(std::move(reply).websocket(request, std::move(options)));
      },
      key_admission);
  const std::string upgrade =
      "GET /stream HTTP/1.1\r\nHost: h\r\nX-Key: key\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Reads frames until one comes; none when the connection ends first.
  auto next_frame = [](RawSocket& socket, std::string& buffer) -> std::optional<mg::testing::Frame> {
    for (;;) {
      if (auto frame = mg::testing::take_frame(buffer)) return frame;
      auto more = socket.read_some(5s);
      if (more.empty()) return std::nullopt;
      buffer += more;
    }
  };
  {
    RawSocket socket(port());
    ASSERT_TRUE(socket.send_all(upgrade + key + "\r\n"));
    std::string buffer = socket.read_some(5s);
    ASSERT_TRUE(buffer.starts_with("HTTP/1.1 101")) << buffer;
    buffer.erase(0, buffer.find("\r\n\r\n") + 4);
    for (const char* text : {"one", "two"}) {
      ASSERT_TRUE(socket.send_all(mg::testing::client_frame(0x1, text)));
      auto frame = next_frame(socket, buffer);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->payload, std::string("echo:") + text);
    }
    // The one long-lived place is taken: another socket is refused.
    EXPECT_EQ(status_of(exchange(upgrade + key + "\r\n")), 503);
    // A message over the limit ends the socket: the server closes it, as
    // the client answers ("too big", 1009).
    ASSERT_TRUE(socket.send_all(mg::testing::client_frame(0x1, std::string(100, 'x'))));
    std::optional<mg::testing::Frame> frame;
    while ((frame = next_frame(socket, buffer)) && frame->opcode != 0x8) {
    }
    ASSERT_TRUE(frame);
    ASSERT_GE(frame->payload.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(frame->payload[0]) << 8) | static_cast<unsigned char>(frame->payload[1]),
              1009);
    ASSERT_TRUE(socket.send_all(mg::testing::client_frame(0x8, frame->payload.substr(0, 2))));
    EXPECT_TRUE(mg::testing::wait_until([&] { return closed->load() == 1; }));
  }
  // An upgrade without its key is answered 400; the socket never opens.
  EXPECT_EQ(status_of(exchange(upgrade + "\r\n")), 400);
  EXPECT_TRUE(mg::testing::wait_until([&] { return closed->load() == 2; }));
  // The server's stop closes an open socket with a closing frame, which
  // the client answers.
  RawSocket socket(port());
  ASSERT_TRUE(socket.send_all(upgrade + key + "\r\n"));
  std::string buffer = socket.read_some(5s);
  ASSERT_TRUE(buffer.starts_with("HTTP/1.1 101")) << buffer;
  buffer.erase(0, buffer.find("\r\n\r\n") + 4);
  std::thread stopping([&] { server_->stop(5s); });
  auto last = next_frame(socket, buffer);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->opcode, 0x8);
  EXPECT_TRUE(socket.send_all(mg::testing::client_frame(0x8, last->payload.substr(0, 2))));
  stopping.join();
  EXPECT_EQ(closed->load(), 3);
}

INSTANTIATE_TEST_SUITE_P(IoThreads, HttpServerTest, ::testing::Values(1, 3));

// A WebSocket server for the tests of its bounds: each socket made with
// `options`, and `on_message` given the socket and each message.
class WebSocketBoundsTest : public HttpServerTest {
 protected:
  using OnMessage = std::function<void(WebSocket& socket, const std::string& text)>;
  void start_sockets(const WebSocketOptions& options, const OnMessage& on_message) {
    auto sockets = sockets_;
    start(
        small_limits(),
        [options, on_message, sockets](const Request& request, Reply reply) {
          auto made = std::make_shared<std::promise<std::shared_ptr<WebSocket>>>();
          WebSocketOptions mine = options;
          mine.on_message = [socket = made->get_future().share(), on_message](WebSocketMessage message) {
            on_message(*socket.get(), std::move(message).join());
          };
          auto socket = std::move(reply).websocket(request, std::move(mine));
          {
            std::lock_guard lock(sockets->mutex);
            sockets->made.push_back(socket);
          }
          made->set_value(std::move(socket));
        },
        key_admission);
  }
  // A client's socket, its handshake done; `receive_buffer` bounds what its
  // kernel takes for it unread.
  std::unique_ptr<RawSocket> open_client(int receive_buffer = 0) {
    auto socket = std::make_unique<RawSocket>(port());
    if (receive_buffer > 0) ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    EXPECT_TRUE(socket->send_all(
        "GET /stream HTTP/1.1\r\nHost: h\r\nX-Key: key\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    EXPECT_TRUE(socket->read_head(pending_).starts_with("HTTP/1.1 101"));
    return socket;
  }
  std::shared_ptr<WebSocket> server_socket() {
    std::lock_guard lock(sockets_->mutex);
    return sockets_->made.empty() ? nullptr : sockets_->made.back();
  }

  struct Sockets {
    std::mutex mutex;
    std::vector<std::shared_ptr<WebSocket>> made;
  };
  std::shared_ptr<Sockets> sockets_ = std::make_shared<Sockets>();
  std::string pending_;
};

// A peer that reads nothing, or reads more slowly than it is sent (a few
// kilobytes at a time, often enough that each write moves on), holds no
// more than the queue's bytes, and loses its socket within the write
// time-out of the oldest message waiting, however it paces its reads.
TEST_P(WebSocketBoundsTest, APeerThatReadsTooSlowlyHoldsBoundedBytesAndLosesItsSocket) {
  constexpr std::size_t kQueueBytes = 256 << 10;
  WebSocketOptions options;
  options.max_queued_bytes = kQueueBytes;
  auto most_queued = std::make_shared<std::atomic<std::size_t>>(0);
  auto refused = std::make_shared<std::atomic<int>>(0);
  // Each message of the peer asks for a steady flow of 16 KiB messages,
  // sent from a thread of the test's own while the socket lasts.
  std::vector<std::thread> senders;
  std::mutex senders_mutex;
  start_sockets(options, [&, most_queued, refused](WebSocket&, const std::string&) {
    std::lock_guard lock(senders_mutex);
    senders.emplace_back([most_queued, refused, keep = server_socket()] {
      const std::string chunk(16 << 10, 'm');
      while (!keep->closed()) {
        if (!keep->send(chunk)) ++*refused;
        std::size_t now = keep->queued_bytes();
        std::size_t seen = most_queued->load();
        while (now > seen && !most_queued->compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  });
  struct Row {
    const char* name;
    // Bytes read every 100 ms; 0: none.
    std::size_t read_every_100ms;
  };
  for (const Row row : {Row{"silent", 0}, Row{"slow", 4096}}) {
    SCOPED_TRACE(row.name);
    most_queued->store(0);
    auto client = open_client(16 << 10);
    ASSERT_TRUE(client->send_all(mg::testing::client_frame(0x1, "go")));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - began < 20s) {
      std::this_thread::sleep_for(100ms);
      // The server's side: bytes it could not send keep the client's end
      // from hearing of the close.
      closed = server_socket()->closed();
      char buffer[4096];
      std::size_t taken = 0;
      while (taken < row.read_every_100ms) {
        ssize_t n = ::recv(client->fd(), buffer, std::min(sizeof buffer, row.read_every_100ms - taken), MSG_DONTWAIT);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
      }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(closed) << "the socket of a peer that does not keep up stays open";
    // The write time-out is 2 s; the kernel's buffers fill first.
    EXPECT_LT(took, 12s);
    EXPECT_LE(most_queued->load(), kQueueBytes);
    EXPECT_GT(refused->load(), 0) << "the queue never filled";
  }
  server_->stop();
  for (auto& sender : senders) sender.join();
}

// An answer goes whole when nothing waits before it, however large, and
// only within the bytes otherwise; a note sent "always" goes whatever waits.
TEST_P(WebSocketBoundsTest, AnswersFitTheQueueOrGoAloneAndNotesAlwaysGo) {
  WebSocketOptions options;
  options.max_queued_bytes = 64 << 10;
  auto outcomes = std::make_shared<std::vector<bool>>();
  auto done = std::make_shared<std::promise<void>>();
  start_sockets(options, [outcomes, done](WebSocket& socket, const std::string&) {
    using Queue = WebSocket::Queue;
    const std::string large(1 << 20, 'a');
    // Nothing waits: the I/O thread, which runs this, writes nothing meanwhile.
    outcomes->push_back(socket.send(large, Queue::answer));
    outcomes->push_back(socket.send(std::string(1 << 10, 'b'), Queue::answer));
    outcomes->push_back(socket.send("note", Queue::always));
    outcomes->push_back(socket.send(std::string(1 << 10, 'c'), Queue::bounded));
    done->set_value();
  });
  auto client = open_client();
  ASSERT_TRUE(client->send_all(mg::testing::client_frame(0x1, "go")));
  ASSERT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*outcomes, (std::vector<bool>{true, false, true, false}));
  // The peer reads: the large answer and the note arrive, in order.
  std::string buffer = pending_;
  std::vector<std::string> got;
  while (got.size() < 2) {
    if (auto frame = mg::testing::take_frame(buffer)) {
      got.push_back(frame->payload);
      continue;
    }
    std::string more = client->read_some(5s);
    ASSERT_FALSE(more.empty());
    buffer += more;
  }
  EXPECT_EQ(got[0], std::string(1 << 20, 'a'));
  EXPECT_EQ(got[1], "note");
}

// A message read in pieces of any size is joined whole and in order, and
// its head shows its first bytes, whatever the chunks' bounds.
TEST(WebSocketMessageTest, JoinsItsPiecesAndShowsItsHead) {
  constexpr std::size_t kChunk = WebSocketMessage::kChunk;
  const std::vector<std::vector<std::size_t>> cases{
      {}, {5}, {kChunk}, {kChunk + 1}, {1, kChunk, 3}, {kChunk - 1, 2, kChunk * 3}, {100, 100, 100}};
  for (const auto& pieces : cases) {
    WebSocketMessage message;
    std::string expected;
    for (std::size_t size : pieces) {
      std::string piece;
      for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (expected.size() + i) % 26);
      message.add(piece);
      expected += piece;
    }
    SCOPED_TRACE(expected.size());
    EXPECT_EQ(message.size(), expected.size());
    for (std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{150}, kChunk, kChunk + 2, expected.size()}) {
      EXPECT_EQ(message.head(most), expected.substr(0, most));
    }
    EXPECT_EQ(std::move(message).join(), expected);
  }
  EXPECT_EQ(WebSocketMessage("whole").head(100), "whole");
}

// Where the peer takes batches, the messages waiting together go out as
// one JSON array, in order, within the batch's bytes; a message of parts
// (a large answer) and one larger than a batch go alone. Without batches
// every message goes alone.
TEST_P(WebSocketBoundsTest, MessagesWaitingTogetherGoAsOneBatchWithinItsBytes) {
  struct Row {
    const char* name;
    std::size_t batch_bytes;
    std::vector<std::string> expected;
  };
  const std::string big(100, 'x');
  const std::string quoted_big = "\"" + big + "\"";
  const std::vector<Row> rows{
      {"batches",
       64,
       // 1..3 fit 64 bytes; 4 does not fit after them; the parts go alone;
       // the large one goes alone; 7 and 8 together.
       {"[1,2,3]", std::string(60, '4'), "{\"parts\":[5]}", quoted_big, "[7,8]"}},
      {"no batches", 0, {"1", "2", "3", std::string(60, '4'), "{\"parts\":[5]}", quoted_big, "7", "8"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WebSocketOptions options;
    options.batch_bytes = row.batch_bytes;
    start_sockets(options, [&big](WebSocket& socket, const std::string&) {
      // The I/O thread runs this: nothing is written until it returns, so
      // everything sent here waits together.
      for (const std::string& text : {std::string("1"), std::string("2"), std::string("3"), std::string(60, '4')}) {
        socket.send(text);
      }
      auto owner = std::make_shared<std::string>("5");
      socket.send(WebSocket::Parts{"{\"parts\":[", owner, *owner, "]}"});
      socket.send("\"" + big + "\"");
      socket.send("7");
      socket.send("8");
    });
    auto client = open_client();
    ASSERT_TRUE(client->send_all(mg::testing::client_frame(0x1, "go")));
    std::string buffer = pending_;
    std::vector<std::string> got;
    while (got.size() < row.expected.size()) {
      if (auto frame = mg::testing::take_frame(buffer)) {
        got.push_back(frame->payload);
        continue;
      }
      std::string more = client->read_some(5s);
      ASSERT_FALSE(more.empty()) << got.size() << " messages came";
      buffer += more;
    }
    EXPECT_EQ(got, row.expected);
    server_->stop();
  }
}

// A large message in several frames, read in pieces, arrives whole. (Its
// deadline is the default's, which no loaded machine reaches for 3 MiB.)
TEST_P(WebSocketBoundsTest, AMessageInSeveralFramesArrivesWhole) {
  WebSocketOptions options;
  options.max_message_bytes = 4 << 20;
  auto received = std::make_shared<std::promise<std::string>>();
  start_sockets(options, [received](WebSocket&, const std::string& text) { received->set_value(text); });
  using mg::testing::client_frame;
  auto client = open_client();
  std::string text(3 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client->send_all(client_frame(0x1, std::string_view(text).substr(0, 1 << 20), false) +
                               client_frame(0x0, std::string_view(text).substr(1 << 20, 1 << 20), false) +
                               client_frame(0x0, std::string_view(text).substr(2 << 20))));
  auto got = received->get_future();
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(got.get() == text);
}

// A message begun must be whole within its deadline, whatever the peer
// sends meanwhile, and within its size across its frames.
TEST_P(WebSocketBoundsTest, UnfinishedMessagesEndByTheirDeadlineOrSize) {
  WebSocketOptions options;
  options.max_message_bytes = 4 << 20;
  options.message_deadline = 500ms;
  start_sockets(options, [](WebSocket&, const std::string&) {});
  using mg::testing::client_frame;
  {
    // Its frames and pings keep coming for forty times its deadline: only
    // the deadline can end it (how soon is the machine's, not the rule's).
    SCOPED_TRACE("past its deadline, its frames and pings still coming");
    auto client = open_client();
    ASSERT_TRUE(client->send_all(client_frame(0x1, std::string(1024, 'x'), false)));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - began < 20s) {
      (void)client->send_all(client_frame(0x0, std::string(1024, 'y'), false) + client_frame(0x9, "p"));
      closed = client->closed_by_peer(100ms);
    }
    EXPECT_TRUE(closed) << "an unfinished message is held past its deadline";
  }
  {
    SCOPED_TRACE("past its size across frames");
    auto client = open_client();
    const std::string part(1 << 20, 'z');
    bool closed = false;
    for (int i = 0; i < 6 && !closed; ++i) {
      (void)client->send_all(client_frame(i == 0 ? 0x1 : 0x0, part, false));
      closed = client->closed_by_peer(50ms);
    }
    EXPECT_TRUE(closed || client->closed_by_peer(20s)) << "an unfinished message past its size is held";
  }
}

INSTANTIATE_TEST_SUITE_P(IoThreads, WebSocketBoundsTest, ::testing::Values(1, 3));

// A server the system refuses a thread (a lane or a handler worker) serves
// nothing: serve() says why, the threads it had started are joined, the
// port is closed, and stop() still returns.
TEST(HttpServerThreads, AServerRefusedAThreadSaysWhyAndClosesItsPort) {
  for (const char* refused : {"mg-test-srv-io", "mg-test-srv-work"}) {
    SCOPED_TRACE(refused);
    std::optional<testing::RefusedThreads> refusing(std::in_place, refused);
    HttpServer::Options options;
    options.limits = small_limits();
    options.name = "mg-test-srv";
    options.io_threads = 2;
    auto server = HttpServer::bind(std::move(options), real_clock());
    ASSERT_OK(server);
    const int port = (*server)->port();
    auto served = (*server)->serve([](const Request&, Reply reply) { std::move(reply).send(Response::text(200, "")); });
    refusing.reset();
    EXPECT_ERROR(served, "noThread");
    EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("mg-test-srv") == 0; }, 20s));
    EXPECT_FALSE(RawSocket(port).ok());
    (*server)->stop();
  }
}

}  // namespace
}  // namespace mg::net
