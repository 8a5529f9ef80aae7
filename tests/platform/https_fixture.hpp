#pragma once
// Local HTTP and HTTPS servers for client tests: a certificate authority
// made for the run with openssl, a server certificate for 127.0.0.1 signed
// by it, and cpp-httplib servers on ports of their own, each on its own
// thread. Clients trust the authority through their test-only CA file.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "testing.hpp"

namespace mg::testing {

class TestAuthority {
 public:
  TestAuthority() {
    std::string d = dir_.path().string();
    std::string script =
        "cd '" + d +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca "
        ">/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "
        "/CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req "
        "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext "
        ">/dev/null 2>&1";
    ok_ = std::system(script.c_str()) == 0;
    EXPECT_TRUE(ok_) << "openssl could not make the test certificates";
  }
  bool ok() const { return ok_; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::string cert_file() const { return (dir_.path() / "server.pem").string(); }
  std::string key_file() const { return (dir_.path() / "server.key").string(); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// A server listening on 127.0.0.1. Add routes with server(), then start().
class LocalServer {
 public:
  // Plain HTTP.
  LocalServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}
  // HTTPS with the authority's server certificate.
  explicit LocalServer(const TestAuthority& authority)
      : server_(std::make_unique<httplib::SSLServer>(authority.cert_file().c_str(), authority.key_file().c_str())),
        scheme_("https") {}
  ~LocalServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start() {
    ASSERT_TRUE(server_->is_valid());
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server that has not begun to listen would leave its thread
    // listening for ever.
    ASSERT_TRUE(wait_until([this] { return server_->is_running(); })) << "the server did not begin to listen";
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace mg::testing
