#pragma once
// The yardstick of the MCP load benchmark: a minimal keep-alive HTTP/1.1
// server on the loopback address, one thread per connection, that reads
// each request (head, Content-Length body), parses its JSON-RPC message and
// answers with the reply the endpoint gives to the benchmark's tools/call
// (list_connections with no connection open, by default). What is left of
// the endpoint's
// time after this is the cost of its own road.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace mg::bench {

class BaselineServer {
 public:
  // Answers every call with `text` and the error flag `failed`.
  explicit BaselineServer(std::string text = "[]", bool failed = false) : text_(std::move(text)), failed_(failed) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "the baseline server did not start\n");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~BaselineServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int fd : clients_) ::close(fd);
  }
  BaselineServer(const BaselineServer&) = delete;
  BaselineServer& operator=(const BaselineServer&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      clients_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) const {
    std::string data;
    char buffer[16384];
    for (;;) {
      auto head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      std::string lower;
      for (std::size_t i = 0; i < head_end; ++i) {
        char c = data[i];
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      auto at = lower.find("\r\ncontent-length:");
      std::size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
      while (data.size() < head_end + 4 + length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return finish(fd);
        data.append(buffer, static_cast<std::size_t>(n));
      }
      Json message = Json::parse(data.substr(head_end + 4, length), nullptr, false);
      data.erase(0, head_end + 4 + length);
      Json content = Json::object();
      content["type"] = "text";
      content["text"] = text_;
      Json result = Json::object();
      result["content"] = Json::array({std::move(content)});
      result["isError"] = failed_;
      Json reply = Json::object();
      reply["jsonrpc"] = "2.0";
      reply["id"] = message.is_object() && message.contains("id") ? message["id"] : Json(nullptr);
      reply["result"] = std::move(result);
      std::string body = reply.dump();
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
    }
    finish(fd);
  }
  static void finish(int fd) { ::shutdown(fd, SHUT_RDWR); }

  std::string text_;
  bool failed_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
};

}  // namespace mg::bench
