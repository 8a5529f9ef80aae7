#pragma once
// A slow link for tests: a loopback relay in front of the test server that
// carries at most `bytes_per_second` each way, shared by all its
// connections, in small slices, as a slow network does. A connection closed on one side is closed
// on the other once what was received from it has been passed on, as TCP
// does: a message cut short by the client reaches the server cut short.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mg::transfer::testing {

class SlowLink {
 public:
  SlowLink(std::string upstream_host, std::uint16_t upstream_port, std::size_t bytes_per_second)
      : host_(std::move(upstream_host)), port_(upstream_port), rate_(bytes_per_second) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    listen_port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SlowLink() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : sockets_) ::close(fd);
  }
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  bool ok() const { return listen_port_ != 0; }
  std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(listen_port_) + "/?directConnection=true"; }
  // Bytes passed on so far, towards the server and towards the client.
  std::uint64_t to_server() const { return to_server_; }
  std::uint64_t to_client() const { return to_client_; }

 private:
  int connect_upstream() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int upstream = connect_upstream();
      if (upstream < 0) {
        ::close(client);
        continue;
      }
      // Small buffers, so that what the link holds is what it carries.
      const int small = 16 * 1024;
      for (int fd : {client, upstream}) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(upstream);
      pumps_.emplace_back([this, client, upstream] { pump(client, upstream, to_server_, up_); });
      pumps_.emplace_back([this, client, upstream] { pump(upstream, client, to_client_, down_); });
    }
  }

  // One direction of the link: when its next slice may go.
  struct Direction {
    std::mutex mutex;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  };

  // Passes bytes from `from` to `to` at the link's rate.
  void pump(int from, int to, std::atomic<std::uint64_t>& counted, Direction& direction) {
    constexpr std::size_t kSlice = 2048;
    std::vector<char> buffer(kSlice);
    const auto slice_time = std::chrono::microseconds(1'000'000 * kSlice / rate_);
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      std::chrono::steady_clock::time_point at;
      {
        std::lock_guard<std::mutex> lock(direction.mutex);
        at = std::max(direction.next, std::chrono::steady_clock::now());
        direction.next = at + slice_time * got / static_cast<long>(kSlice);
      }
      std::this_thread::sleep_until(at);
      ssize_t sent = 0;
      while (sent < got) {
        const ssize_t n = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
      }
      if (sent < got) break;
      counted += static_cast<std::uint64_t>(got);
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  std::string host_;
  std::uint16_t port_;
  std::size_t rate_;
  int listener_ = -1;
  std::uint16_t listen_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> to_server_{0};
  std::atomic<std::uint64_t> to_client_{0};
  Direction up_;
  Direction down_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace mg::transfer::testing
