#pragma once
// The program itself in its loopback-host mode, for tests of what it does
// as a whole (its exit above all): started on a data folder of the test's,
// called through its loopback host as the page calls it, and ended by a
// signal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "testing.hpp"

namespace mg::testing {

// One running program, ended by the test.
class Program {
 public:
  // `binary`: the program's executable.
  Program(const char* binary, const std::filesystem::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("MOSSGATE_DATA_DIR", data_dir.c_str(), 1);
      execl(binary, binary, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {};
    if (stream && std::fgets(line, sizeof line, stream)) {
      // "http://127.0.0.1:<port>/#token=<token>"
      std::string address(line);
      const auto colon = address.find(':', 7);
      const auto slash = address.find('/', colon);
      port_ = std::stoi(address.substr(colon + 1, slash - colon - 1));
      token_ = address.substr(address.find("token=") + 6);
      while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
    }
    if (stream) std::fclose(stream);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) end(SIGKILL);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0 && port_ > 0; }

  // POST /ipc/<command>: the reply's status and body.
  std::pair<int, mg::Json> call(const std::string& command, const mg::Json& args) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return {0, mg::Json()};
    }
    const std::string body = args.dump();
    std::ostringstream request;
    request << "POST /ipc/" << command << " HTTP/1.1\r\nHost: 127.0.0.1:" << port_ << "\r\nX-Mossgate-Token: " << token_
            << "\r\nContent-Type: application/json\r\nContent-Length: " << body.size()
            << "\r\nConnection: close\r\n\r\n"
            << body;
    const std::string text = request.str();
    (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const auto head_end = reply.find("\r\n\r\n");
    if (reply.size() < 12 || head_end == std::string::npos) return {0, mg::Json()};
    return {std::stoi(reply.substr(9, 3)), mg::Json::parse(reply.substr(head_end + 4), nullptr, false)};
  }

  // Sends `signal_number` and waits for the process; its exit status, or
  // -1 when it did not end within the time a grace period allows.
  int end(int signal_number) {
    kill(pid_, signal_number);
    int status = 0;
    ended_ = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    return ended_ ? status : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  bool ended_ = false;
};

}  // namespace mg::testing
