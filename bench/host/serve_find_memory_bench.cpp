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
// goal: back within 1 MiB).

#include <httplib.h>
#include <mongoc/mongoc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDocuments = 10000;
constexpr const char* kDb = "mg_bench_serve_find";
constexpr const char* kColl = "docs";

// A field of /proc/<pid>/status in kB, -1 when missing.
long status_kib(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

bool fill_collection(const std::string& uri) {
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kColl);
  mongoc_collection_drop(coll, nullptr);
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
    ok = mongoc_collection_insert_many(coll, const_cast<const bson_t**>(docs), 1000, nullptr, nullptr, nullptr);
    for (bson_t* doc : docs) bson_destroy(doc);
  }
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
  return ok;
}

void drop_database(const std::string& uri) {
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  bson_t* drop = BCON_NEW("dropDatabase", BCON_INT32(1));
  mongoc_client_command_simple(client, kDb, drop, nullptr, nullptr, nullptr);
  bson_destroy(drop);
  mongoc_client_destroy(client);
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
  if (!fill_collection(uri)) {
    std::fprintf(stderr, "serve_find_memory_bench: the documents were not inserted\n");
    return 1;
  }
  char data_dir[] = "/tmp/mg-bench-XXXXXX";
  if (mkdtemp(data_dir) == nullptr) return 1;
  setenv("MOSSGATE_DATA_DIR", data_dir, 1);

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(MOSSGATE_BINARY, MOSSGATE_BINARY, "--serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* stream = fdopen(out[0], "r");
  char line[512] = {0};
  int port = 0;
  char token[256] = {0};
  if (std::fgets(line, sizeof line, stream) != nullptr) {
    std::sscanf(line, "http://127.0.0.1:%d/#token=%255s", &port, token);
  }
  int status = 1;
  if (port > 0) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const httplib::Headers headers = {{"Origin", origin}, {"X-Mossgate-Token", token}};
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
      const long start = status_kib(pid, "VmRSS");
      std::size_t reply = 0;
      for (int i = 0; i < rounds; ++i) reply = find(kDocuments);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long end = status_kib(pid, "VmRSS");
      const long peak = status_kib(pid, "VmHWM");
      if (reply > 0) {
        std::printf("reply %.1f MiB, %d rounds\n", static_cast<double>(reply) / (1024.0 * 1024.0), rounds);
        std::printf("resident at the start %.1f MiB, peak %.1f MiB, after %.1f MiB: %+.1f MiB kept (goal <= 1)\n",
                    start / 1024.0, peak / 1024.0, end / 1024.0, (end - start) / 1024.0);
        status = 0;
      }
    }
    if (status != 0) std::fprintf(stderr, "serve_find_memory_bench: the finds did not answer\n");
  } else {
    std::fprintf(stderr, "serve_find_memory_bench: the program did not start\n");
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::fclose(stream);
  drop_database(uri);
  mongoc_cleanup();
  std::system((std::string("rm -rf '") + data_dir + "'").c_str());
  return status;
}
