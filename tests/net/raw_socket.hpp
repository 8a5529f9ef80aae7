#pragma once
// Plain loopback sockets for tests and benchmarks of HTTP servers: the
// misbehaving clients (slow headers, idle sockets) and a small blocking
// client that reads exactly one response. Header-only so that a benchmark
// can share it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace mg::testing {

// One TCP connection to 127.0.0.1; closed with the object.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawSocket& operator=(RawSocket&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~RawSocket() { close(); }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes the sending side only: the request is whole, the answer is
  // still read.
  void shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  // Sends every byte; false when the peer is gone.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether the peer has closed the connection (or reset it) within `wait`.
  // Data the peer sent before closing is read and dropped.
  bool closed_by_peer(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

  // What arrives in one read within `wait`; empty when nothing did.
  std::string read_some(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  // Reads up to the end of a response head (a WebSocket's handshake) within
  // `wait` a read: the head, and in `rest` what came after it.
  std::string read_head(std::string& rest, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::string data;
    while (data.find("\r\n\r\n") == std::string::npos) {
      std::string more = read_some(wait);
      if (more.empty()) break;
      data += more;
    }
    const auto end = data.find("\r\n\r\n");
    rest = end == std::string::npos ? std::string() : data.substr(end + 4);
    return end == std::string::npos ? data : data.substr(0, end + 4);
  }

  // Reads one HTTP/1.1 response with a Content-Length body (or one that ends
  // with the connection) within `wait`. Empty when none arrived. Interim
  // answers (1xx) before it are passed over, as clients do.
  // Bytes of a later response that arrived with an earlier one (pipelined
  // answers) are kept for the next call.
  std::optional<std::string> read_response(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    std::string data = std::move(pending_);
    pending_.clear();
    char buffer[16384];
    for (;;) {
      auto head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && data.starts_with("HTTP/1.1 1")) {
        data.erase(0, head_end + 4);
        continue;
      }
      if (head_end != std::string::npos) {
        std::string head = data.substr(0, head_end);
        std::string lower;
        for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        auto at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) {
          std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
          const std::size_t end = head_end + 4 + length;
          if (data.size() >= end) {
            pending_ = data.substr(end);
            data.resize(end);
            return data;
          }
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return data.empty() ? std::nullopt : std::optional(data);
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// The status code of a raw response ("HTTP/1.1 200 OK..." gives 200), or -1.
inline int status_of(const std::optional<std::string>& response) {
  if (!response || response->size() < 12 || !response->starts_with("HTTP/1.")) return -1;
  return std::atoi(response->c_str() + 9);
}

// The body of a raw response with a Content-Length.
inline std::string body_of(const std::optional<std::string>& response) {
  if (!response) return {};
  auto end = response->find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response->substr(end + 4);
}

// One POST to the loopback host on a fresh connection, the way a tool
// sends a call with the page's token; the raw response, or empty after
// `wait`.
inline std::optional<std::string> page_call(int port, const std::string& token, const std::string& command,
                                            const std::string& body, std::chrono::milliseconds wait) {
  RawSocket socket(port);
  if (!socket.ok()) return std::nullopt;
  std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\nX-Mossgate-Token: " + token +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  if (!socket.send_all(request)) return std::nullopt;
  return socket.read_response(wait);
}

}  // namespace mg::testing
