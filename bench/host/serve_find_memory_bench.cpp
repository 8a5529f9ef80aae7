// Resident memory of `mossgate --serve` around large finds through the
// loopback host, against the test server (MOSSGATE_TEST_URI):
//
//   serve_find_memory_bench [ROUNDS]     (default: 5)
//
// 10,000 documents of about 1 KB are inserted once; the program is started,
// connects, and runs a small find twice (its resident memory after is the
// start). Then each round finds all 10,000 documents (a reply of about
// 13 MiB). It prints the resident memory at the start, its peak (VmHWM),
// and what stays a second after the last round, against the start (the
// goal: back within 1 MiB). Then it times the same find end to end, ROUNDS
// times each, made as a tool makes it (a POST of its own) and as the page
// makes it (on the page's WebSocket): the fastest and the median round.

#include <httplib.h>
#include <mongoc/mongoc.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"
#include "serve_process.hpp"
#include "test_server_data.hpp"

namespace {

constexpr int kDocuments = 10000;
constexpr const char* kDb = "mg_bench_serve_find";
constexpr const char* kColl = "docs";

bool fill_collection(const mg::bench::TestServerCollection& coll) {
  mongoc_collection_drop(coll.get(), nullptr);
  const std::string text(620, 'l');
  bool ok = true;
  for (int batch = 0; ok && batch < kDocuments / 1000; ++batch) {
    bson_t* docs[1000];
    for (int i = 0; i < 1000; ++i) {
      const int n = batch * 1000 + i;
      docs[i] = BCON_NEW("n", BCON_INT32(n), "name", BCON_UTF8("customer name number 0000000000"), "email",
                         BCON_UTF8("someone.somewhere@example.com"), "balance", BCON_DOUBLE(n * 1.25), "created",
                         BCON_DATE_TIME(int64_t{n} * 86400000), "tags", "[", BCON_UTF8("alpha"), BCON_UTF8("beta"), "]",
                         "address", "{", "street", BCON_UTF8("1234 Long Street Name"), "city", BCON_UTF8("Somewhere"),
                         "}", "notes", BCON_UTF8(text.c_str()));
    }
    ok = mongoc_collection_insert_many(coll.get(), const_cast<const bson_t**>(docs), 1000, nullptr, nullptr, nullptr);
    for (bson_t* doc : docs) bson_destroy(doc);
  }
  return ok;
}

// JSON text of a string (the URI and ids here need no escapes but quotes).
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The value of a string member `key` in a flat JSON reply.
std::string member_text(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const auto at = json.find(marker);
  if (at == std::string::npos) return "";
  const auto begin = at + marker.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

// The page's socket, used one call at a time: the answer's text, empty when
// none came.
class PageSocket {
 public:
  PageSocket(int port, const std::string& token) : socket_(port) {
    if (!socket_.ok() || !socket_.send_all(mg::testing::socket_upgrade(port, token, "bench-page"))) return;
    const auto head = read_until([&] { return buffer_.find("\r\n\r\n") != std::string::npos; });
    open_ = head && buffer_.starts_with("HTTP/1.1 101");
    if (open_) buffer_.erase(0, buffer_.find("\r\n\r\n") + 4);
  }
  bool open() const { return open_; }
  std::string call(const std::string& command, const std::string& args) {
    const std::string id = std::to_string(++calls_);
    if (!socket_.send_all(mg::testing::client_frame(0x1, id + " " + command + "\n" + args))) return {};
    const std::string marker = "{\"reply\":" + id + ",";
    for (;;) {
      std::optional<mg::testing::Frame> frame;
      if (!read_until([&] { return (frame = mg::testing::take_frame(buffer_)).has_value(); })) return {};
      if (frame->opcode == 0x9) (void)socket_.send_all(mg::testing::client_frame(0xA, frame->payload));
      if (frame->opcode == 0x1 && frame->payload.starts_with(marker)) return std::move(frame->payload);
    }
  }

 private:
  bool read_until(const std::function<bool()>& done) {
    while (!done()) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return false;
      char chunk[1 << 16];
      const ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  mg::testing::RawSocket socket_;
  std::string buffer_;
  bool open_ = false;
  int calls_ = 0;
};

// Times `rounds` runs of `find`, which answers the reply's size (0: failed);
// prints the fastest and the median under `name`.
bool time_rounds(const char* name, int rounds, const std::function<std::size_t()>& find) {
  std::vector<double> took;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (find() == 0) return false;
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(took.begin(), took.end());
  std::printf("find of %d documents %s: fastest %.1f ms, median %.1f ms\n", kDocuments, name, took.front(),
              took[took.size() / 2]);
  return true;
}

// Starts the program on a data folder of its own, connects, and runs the
// rounds; 0 when every find answered.
int run_rounds(const std::string& uri, int rounds) {
  const mg::bench::ServeDataFolder data_dir;
  if (!data_dir.ok()) return 1;
  const mg::bench::ServeProcess serve(MOSSGATE_BINARY);
  int status = 1;
  if (const int port = serve.port(); port > 0) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const httplib::Headers headers = {{"Origin", origin}, {"X-Mossgate-Token", serve.token()}};
    auto call = [&](const std::string& command, const std::string& body) {
      return client.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    };
    auto connected = call("connect", "{\"uri\":" + quoted(uri) + "}");
    const std::string conn_id = connected && connected->status == 200 ? member_text(connected->body, "connId") : "";
    auto find = [&](int limit) {
      auto res = call("find_documents", "{\"connId\":" + quoted(conn_id) + ",\"db\":" + quoted(kDb) + ",\"coll\":" +
                                            quoted(kColl) + ",\"query\":{\"limit\":" + std::to_string(limit) + "}}");
      return res && res->status == 200 ? res->body.size() : std::size_t{0};
    };
    if (!conn_id.empty() && find(1) > 0 && find(1) > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long start = mg::bench::status_kib(serve.pid(), "VmRSS");
      std::size_t reply = 0;
      for (int i = 0; i < rounds; ++i) reply = find(kDocuments);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long end = mg::bench::status_kib(serve.pid(), "VmRSS");
      const long peak = mg::bench::status_kib(serve.pid(), "VmHWM");
      if (reply > 0) {
        std::printf("reply %.1f MiB, %d rounds\n", static_cast<double>(reply) / (1024.0 * 1024.0), rounds);
        std::printf("resident at the start %.1f MiB, peak %.1f MiB, after %.1f MiB: %+.1f MiB kept (goal <= 1)\n",
                    start / 1024.0, peak / 1024.0, end / 1024.0, (end - start) / 1024.0);
        const std::string args = "{\"connId\":" + quoted(conn_id) + ",\"db\":" + quoted(kDb) +
                                 ",\"coll\":" + quoted(kColl) + ",\"query\":{\"limit\":" + std::to_string(kDocuments) +
                                 "}}";
        bool timed = time_rounds("with a request of its own", rounds, [&] { return find(kDocuments); });
        // Opened now: a socket that answers no ping while it waits is closed.
        PageSocket page(port, serve.token());
        if (!page.open()) std::fprintf(stderr, "serve_find_memory_bench: the page's socket did not open\n");
        timed = timed && page.open() &&
                time_rounds("on the page's socket", rounds, [&] { return page.call("find_documents", args).size(); });
        status = timed ? 0 : 1;
      }
    }
    if (status != 0) std::fprintf(stderr, "serve_find_memory_bench: the finds did not answer\n");
  } else {
    std::fprintf(stderr, "serve_find_memory_bench: the program did not start\n");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* uri_env = std::getenv("MOSSGATE_TEST_URI");
  if (uri_env == nullptr || *uri_env == '\0') {
    std::fprintf(stderr, "serve_find_memory_bench: set MOSSGATE_TEST_URI (scripts/test-server start)\n");
    return 2;
  }
  const std::string uri = uri_env;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  mongoc_init();
  int status = 1;
  {
    const mg::bench::TestServerCollection coll(uri, kDb, kColl);
    if (fill_collection(coll)) {
      status = run_rounds(uri, rounds);
    } else {
      std::fprintf(stderr, "serve_find_memory_bench: the documents were not inserted\n");
    }
    coll.drop_database();
  }
  mongoc_cleanup();
  return status;
}
