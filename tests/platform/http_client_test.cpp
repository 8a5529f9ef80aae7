/*
 * Runs the HTTP client against three local servers: two https ones built on a shared test
 * authority and a plain http one. The suite starts them once; the tests send requests to their
 * routes and check the response, or the kind of failure when none is due. Handlers run on the
 * servers' threads, so the atomics carry signals between them and the tests. Teardown has to raise
 * the release flag before it deletes the servers, because some handlers wait for it.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/https_fixture.hpp"
#include "testing.hpp"

namespace mg::platform {
namespace {

using namespace std::chrono_literals;

// Handlers that wait for the test end in steps, so that the servers can
// stop.
std::atomic<bool> g_release{false};
// Requests that have reached "/hang".
std::atomic<int> g_hanging{0};
// Returns when the flag is raised or the time is up. The outcome is dropped, so a handler carries
// on in either case.
void wait_for_release(std::chrono::milliseconds at_most) {
  testing::wait_until([] { return g_release.load(); }, at_most);
}

// Answers with what the server received, for example "PUT|x|key=k1|plain=p1". A header that did
// not arrive shows as an empty value, which is how the redirect test sees that a key was held
// back.
void echo(const httplib::Request& req, httplib::Response& res) {
  res.set_content(req.method + "|" + req.body + "|key=" + req.get_header_value("X-Key") +
                      "|plain=" + req.get_header_value("X-Plain"),
                  "text/plain");
}

// Servers and authority are shared by the suite's tests, so counters such as g_hanging keep their
// value from one test to the next.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Teardown leaves the flag true, so a repeated run in the same process would otherwise find
    // handlers that no longer wait.
    g_release = false;
    // The authority comes first, since both https servers are built from it and client() needs its
    // certificate file.
    authority = new testing::TestAuthority();
    first = new testing::LocalServer(*authority);
    other = new testing::LocalServer(*authority);
    plain = new testing::LocalServer();
    auto& s = first->server();
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      // The step lives in the closure, so each request begins at the first part. The provider is
      // called again until it reports the end: calls with step 0, 1 and 2 send a part, and the
      // fourth finds 3 and finishes.
      res.set_chunked_content_provider("text/plain", [step = 0](std::size_t, httplib::DataSink& sink) mutable {
        static const char* parts[] = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
        if (step == 3) {
          sink.done();
          return true;
        }
        // The pause sets the parts apart in time, so that they are likely to reach the client as
        // separate chunks. The first goes out at once.
        if (step > 0) std::this_thread::sleep_for(50ms);
        const char* part = parts[step++];
        return sink.write(part, std::strlen(part));
      });
    });
    // A body that keeps going until the suite is torn down, so a test can cancel in the middle of
    // it. Passing on the result of write also ends it once the client has gone.
    s.Get("/slow-stream", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        if (g_release) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(20ms);
        return sink.write("tick", 4);
      });
    });
    s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test that sees the number rise knows the request has arrived
      // while its answer is still held back.
      ++g_hanging;
      wait_for_release(10s);
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(65536, 'b'), "application/octet-stream");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Sixteen parts of 4096 bytes make 65536, the same size as "/big", but no length is
      // announced. The client can find out that a cap is passed only by counting what arrives.
      res.set_chunked_content_provider("application/octet-stream",
                                       [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                                         if (sent == 16) {
                                           sink.done();
                                           return true;
                                         }
                                         ++sent;
                                         std::string part(4096, 'c');
                                         return sink.write(part.data(), part.size());
                                       });
    });
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/to-same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(first->url("/echo")); });
    s.Get("/to-relative", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    s.Get("/to-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(other->url("/echo")); });
    s.Get("/to-http", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain->url("/echo")); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // The two codes differ in what the client must do next: 303 asks for a GET without the body,
    // 307 for the same method and body again.
    s.Post("/post-303", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
    s.Post("/post-307", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    other->server().Get("/echo", echo);
    plain->server().Get("/echo", echo);
    plain->server().Get("/to-https",
                        [](const httplib::Request&, httplib::Response& res) { res.set_redirect(first->url("/echo")); });
    // All routes are registered before any server starts, so no request can meet a table that is
    // still being filled.
    first->start();
    other->start();
    plain->start();
  }
  static void TearDownTestSuite() {
    // Comes before the deletes: a handler still waiting in "/hang" could otherwise hold up its
    // server's stop for as long as ten seconds. The authority goes last, after the servers built
    // from it.
    g_release = true;
    delete plain;
    delete other;
    delete first;
    delete authority;
  }

  // Makes a new client on each call, one that accepts certificates of the test authority.
  static std::unique_ptr<HttpClient> client() { return make_http_client({authority->ca_file()}); }
  static HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
  }

  // Set in SetUpTestSuite and freed in TearDownTestSuite. The redirect handlers read these
  // pointers when a request comes in, not when the route is registered.
  static inline testing::TestAuthority* authority = nullptr;
  static inline testing::LocalServer* first = nullptr;
  static inline testing::LocalServer* other = nullptr;
  static inline testing::LocalServer* plain = nullptr;
};

TEST_F(HttpClientTest, SendsMethodsHeadersAndBodies) {
  struct Case {
    const char* name;
    const char* method;
    std::optional<std::string> body;
    const char* expected;
  };
  const Case cases[] = {
      {"get", "GET", std::nullopt, "GET||key=k1|plain=p1"},
      {"post", "POST", R"({"model":"m","stream":true})", R"(POST|{"model":"m","stream":true}|key=k1|plain=p1)"},
      {"put", "PUT", "x", "PUT|x|key=k1|plain=p1"},
  };
  auto http = client();
  for (const auto& c : cases) {
    HttpRequest request = get(first->url("/echo"));
    request.method = c.method;
    request.body = c.body;
    // The third value marks X-Key as sensitive. Without a redirect it must still reach the server,
    // so the expected text contains k1.
    request.headers = {{"X-Key", "k1", true}, {"X-Plain", "p1"}};
    auto response = http->send(request, CancelToken());
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().message;
    EXPECT_EQ(response->head.status, 200) << c.name;
    EXPECT_EQ(response->body, c.expected) << c.name;
    // Header names ignore case in HTTP, so the lookup is made in lower case on purpose.
    EXPECT_EQ(response->head.header("content-type"), std::optional<std::string_view>("text/plain")) << c.name;
    EXPECT_EQ(response->head.content_length, response->body.size()) << c.name;
  }
}

TEST_F(HttpClientTest, ErrorStatusesAreResponses) {
  auto response = client()->send(get(first->url("/status/404")), CancelToken());
  // An error status is still a complete answer: the result holds a value, and the caller has to
  // look at the status.
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->body, "nope");
  EXPECT_EQ(status_error_text(404, "https://a.test/x"), "HTTP status 404 for url (https://a.test/x)");
}

TEST_F(HttpClientTest, StreamsTheBodyChunkByChunkAfterTheHead) {
  // Head and chunks go into one list, so its order shows that the head came before the body.
  std::vector<std::string> seen;
  BodyReceiver receiver;
  receiver.on_head = [&](const HttpHead& head) {
    // A chunked answer carries no Content-Length, which leaves content_length empty and gives
    // "head 200 unsized".
    seen.push_back("head " + std::to_string(head.status) + " " + (head.content_length ? "sized" : "unsized"));
    return true;
  };
  receiver.on_chunk = [&](std::string_view chunk) {
    seen.emplace_back(chunk);
    return true;
  };
  auto head = client()->stream(get(first->url("/chunks")), CancelToken(), receiver);
  ASSERT_TRUE(head.has_value()) << head.error().message;
  ASSERT_GE(seen.size(), 3u);  // the head and at least two separate chunks
  EXPECT_EQ(seen.front(), "head 200 unsized");
  std::string joined;
  // Chunk borders need not match the server's writes, so the pieces after the head entry are
  // joined and compared as one text.
  for (std::size_t i = 1; i < seen.size(); ++i) joined += seen[i];
  EXPECT_EQ(joined, "data: one\n\ndata: two\n\ndata: three\n\n");
}

TEST_F(HttpClientTest, CancellingAbortsATransferInProgress) {
  auto http = client();
  // Mid-body: cancelled from another thread once the first chunk is in.
  {
    CancelToken token;
    // Atomic because the receiver raises it while the cancelling thread reads it.
    std::atomic<int> chunks{0};
    BodyReceiver receiver;
    receiver.on_chunk = [&](std::string_view) {
      ++chunks;
      return true;
    };
    std::thread canceller([&] {
      // An EXPECT, not an ASSERT: if no chunk arrives, the thread must still go on to cancel, or
      // the transfer would run on towards its 60 second limit.
      EXPECT_TRUE(testing::wait_until([&] { return chunks > 0; }));
      token.cancel();
    });
    HttpRequest request = get(first->url("/slow-stream"));
    request.total_timeout = 60s;
    auto head = http->stream(request, token, receiver);
    // Joined before the asserts, since a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, HttpFailure::cancelled) << head.error().message;
  }
  // Before any answer: the server has not even sent its headers.
  {
    CancelToken token;
    // Other tests also use "/hang", so the count may not be zero. The wait is for a rise above the
    // value read before sending: from 2, for example, it waits for 3.
    const int before = g_hanging;
    std::thread canceller([&] {
      EXPECT_TRUE(mg::testing::wait_until([&] { return g_hanging > before; }));
      token.cancel();
    });
    HttpRequest request = get(first->url("/hang"));
    request.total_timeout = 60s;
    auto response = http->send(request, token);
    canceller.join();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpFailure::cancelled) << response.error().message;
  }
  // Already cancelled: nothing is sent.
  {
    CancelToken token;
    token.cancel();
    auto response = http->send(get(first->url("/echo")), token);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpFailure::cancelled);
  }
}

TEST_F(HttpClientTest, TimeOuts) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> total;
    std::optional<std::chrono::seconds> idle;
  };
  // Each case sets one limit and leaves the other empty. The handler holds its answer for up to
  // ten seconds, far beyond both 300 ms and 1 s, so the answer cannot arrive first.
  const Case cases[] = {
      {"whole request", 300ms, std::nullopt},
      {"idle", std::nullopt, 1s},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(first->url("/hang"));
    request.total_timeout = c.total;
    request.idle_timeout = c.idle;
    auto response = client()->send(request, CancelToken());
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().kind, HttpFailure::timeout) << c.name << ": " << response.error().message;
    // The message has to name the address, so that a report tells which request ran out of time.
    EXPECT_NE(response.error().message.find(first->url("/hang")), std::string::npos) << response.error().message;
  }
}

TEST_F(HttpClientTest, RedirectsGoOnlyToHttpsAndKeepSensitiveHeadersAtHome) {
  struct Case {
    std::string url;
    const char* method;
    std::optional<HttpFailure> failure;
    std::string body;
  };
  // A row gives the echo of the final request, or the failure if the chain must not be followed.
  // The key survives a redirect within the same origin, whatever the method becomes.
  const Case cases[] = {
      {first->url("/to-same"), "GET", std::nullopt, "GET||key=secret|plain=p"},
      {first->url("/to-relative"), "GET", std::nullopt, "GET||key=secret|plain=p"},
      // Another port is another origin: the API key stays behind.
      {first->url("/to-other"), "GET", std::nullopt, "GET||key=|plain=p"},
      {first->url("/post-303"), "POST", std::nullopt, "GET||key=secret|plain=p"},
      {first->url("/post-307"), "POST", std::nullopt, "POST|payload|key=secret|plain=p"},
      {first->url("/to-http"), "GET", HttpFailure::redirect, ""},
      {first->url("/loop"), "GET", HttpFailure::redirect, ""},
  };
  auto http = client();
  for (const auto& c : cases) {
    HttpRequest request = get(c.url);
    request.method = c.method;
    // Only POST rows carry a body. The empty field expected after "/post-303" therefore shows that
    // the redirect dropped it, while "/post-307" must deliver "payload" again.
    if (request.method == "POST") request.body = "payload";
    request.headers = {{"X-Key", "secret", true}, {"X-Plain", "p"}};
    auto response = http->send(request, CancelToken());
    if (c.failure) {
      ASSERT_FALSE(response.has_value()) << c.url;
      EXPECT_EQ(response.error().kind, *c.failure) << c.url << ": " << response.error().message;
    } else {
      ASSERT_TRUE(response.has_value()) << c.url << ": " << response.error().message;
      EXPECT_EQ(response->body, c.body) << c.url;
      // The head reports the address that answered in the end, not the one first asked for.
      EXPECT_TRUE(response->head.url.ends_with("/echo")) << response->head.url;
    }
  }
}

TEST_F(HttpClientTest, PlainHttpOnlyWhenTheRequestAllowsIt) {
  auto http = client();
  // The request leaves its schemes at the default, which admits https only. The refusal is
  // reported as a transport failure, not as an invalid request.
  auto refused = http->send(get(plain->url("/echo")), CancelToken());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpFailure::transport) << refused.error().message;

  HttpRequest local = get(plain->url("/echo"));
  local.schemes = HttpSchemes::http_or_https;
  auto allowed = http->send(local, CancelToken());
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "GET||key=|plain=");

  // From plain http a redirect may still lead to https.
  HttpRequest upgraded = get(plain->url("/to-https"));
  upgraded.schemes = HttpSchemes::http_or_https;
  auto followed = http->send(upgraded, CancelToken());
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  // Both servers answer "/echo", so the status alone would not show which one replied; the final
  // address does.
  EXPECT_EQ(followed->head.url, first->url("/echo"));
}

TEST_F(HttpClientTest, BodyCap) {
  struct Case {
    const char* path;
    std::uint64_t cap;
    bool fits;
  };
  // Both routes give 65536 bytes: a cap of that size is met exactly, and 65535 is one byte short.
  // A cap of 1000 is passed within the first 4096-byte part of the chunked body.
  const Case cases[] = {
      {"/big", 65536, true},         {"/big", 65535, false},         {"/big", 1000, false},
      {"/big-chunked", 65536, true}, {"/big-chunked", 65535, false}, {"/big-chunked", 1000, false},
  };
  auto http = client();
  for (const auto& c : cases) {
    HttpRequest request = get(first->url(c.path));
    request.max_body = c.cap;
    auto response = http->send(request, CancelToken());
    if (c.fits) {
      ASSERT_TRUE(response.has_value()) << c.path << " " << c.cap << ": " << response.error().message;
      EXPECT_EQ(response->body.size(), 65536u);
    } else {
      ASSERT_FALSE(response.has_value()) << c.path << " " << c.cap;
      EXPECT_EQ(response.error().kind, HttpFailure::too_large)
          << c.path << " " << c.cap << ": " << response.error().message;
    }
  }
}

TEST_F(HttpClientTest, UntrustedServersAndBadRequestsFail) {
  // Without the test authority the server's certificate is not trusted.
  auto untrusted = make_http_client()->send(get(first->url("/echo")), CancelToken());
  // The same address succeeds through client(), so what differs here is the missing authority.
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, HttpFailure::transport);

  struct Case {
    const char* name;
    HttpRequest request;
  };
  HttpRequest injected = get(first->url("/echo"));
  // Written out as it stands, this value would end its line and add a second header, X-Evil, to
  // the request.
  injected.headers = {{"X-Plain", "a\r\nX-Evil: 1"}};
  HttpRequest bad_name = get(first->url("/echo"));
  // On the wire this would read "X-A: b: c", so a server would take it for a header X-A with the
  // value "b: c".
  bad_name.headers = {{"X-A: b", "c"}};
  const Case cases[] = {
      {"line break in a value", injected},
      {"colon in a name", bad_name},
      {"no address", get("")},
      {"not an address", get("https://")},
  };
  for (const auto& c : cases) {
    auto response = client()->send(c.request, CancelToken());
    ASSERT_FALSE(response.has_value()) << c.name;
    // The kind sets a malformed request apart from a transport failure, such as the certificate
    // refusal above.
    EXPECT_EQ(response.error().kind, HttpFailure::invalid) << c.name << ": " << response.error().message;
  }
}

TEST_F(HttpClientTest, TheReceiverCanStopTheTransfer) {
  auto http = client();
  BodyReceiver at_head;
  at_head.on_head = [](const HttpHead& head) { return head.status == 200 && false; };
  // This receiver returns false for any status, so the 404 is not reported as a response and the
  // transfer ends as stopped.
  auto stopped = http->stream(get(first->url("/status/404")), CancelToken(), at_head);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpFailure::stopped);

  int chunks = 0;
  BodyReceiver at_chunk;
  // The count rises before the comparison: the first chunk gives 1 < 2 and goes on, the second
  // gives 2 < 2 and stops. A final count of 2 shows that no chunk is delivered after the refusal.
  at_chunk.on_chunk = [&](std::string_view) { return ++chunks < 2; };
  auto cut = http->stream(get(first->url("/big-chunked")), CancelToken(), at_chunk);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, HttpFailure::stopped);
  EXPECT_EQ(chunks, 2);
}

}  // namespace
}  // namespace mg::platform
