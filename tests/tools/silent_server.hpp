#pragma once
// A server that takes connections and never answers: a database call on it
// waits until its own time-outs, as on a hung server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

namespace mg::tools::testing {

class SilentServer {
 public:
  // `reading`: connections are accepted and what they send is read (and
  // never answered), so that a test can wait for a call to reach the
  // server; otherwise they wait in the backlog.
  explicit SilentServer(bool reading = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (reading) {
      EXPECT_EQ(::pipe(wake_), 0);
      reader_ = std::thread([this] { read_all(); });
    }
  }
  ~SilentServer() {
    if (reader_.joinable()) {
      char byte = 0;
      (void)!::write(wake_[1], &byte, 1);
      reader_.join();
      ::close(wake_[0]);
      ::close(wake_[1]);
    }
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  // Connections that have sent something (when reading).
  int spoken() const { return spoken_; }

 private:
  void read_all() {
    std::vector<int> clients;
    std::set<int> heard;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if ((fds[1].revents & POLLIN) != 0) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) clients.push_back(c);
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0 && heard.insert(fds[i].fd).second) ++spoken_;
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          heard.erase(fds[i].fd);
          std::erase(clients, fds[i].fd);
          ::close(fds[i].fd);
        }
      }
    }
    for (int c : clients) ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> spoken_{0};
  std::thread reader_;
};

}  // namespace mg::tools::testing
