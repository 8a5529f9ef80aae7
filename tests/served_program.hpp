#pragma once
// The program itself in its loopback-host mode, for tests of what it does
// as a whole (its exit above all): started on a data folder of the test's,
// called through its loopback host as the page calls it, and ended by a
// signal (the test's, or SIGTERM when the object goes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "serve_process.hpp"

namespace mg::testing {

// POST /ipc/<command> to the program's loopback host at `port`, with the
// page's `token`: the reply's status and body (status 0 without a reply).
inline std::pair<int, mg::Json> call_program(int port, const std::string& token, const std::string& command,
                                             const mg::Json& args) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return {0, mg::Json()};
  }
  const std::string body = args.dump();
  std::ostringstream request;
  request << "POST /ipc/" << command << " HTTP/1.1\r\nHost: 127.0.0.1:" << port << "\r\nX-Mossgate-Token: " << token
          << "\r\nContent-Type: application/json\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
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

// One running program, ended by the test.
class Program : public mg::bench::ServeProcess {
 public:
  // `binary`: the program's executable.
  Program(const char* binary, const std::filesystem::path& data_dir) : ServeProcess(binary, data_dir) {}

  bool started() const { return pid() > 0 && port() > 0; }

  // POST /ipc/<command>: the reply's status and body.
  std::pair<int, mg::Json> call(const std::string& command, const mg::Json& args) const {
    return call_program(port(), token(), command, args);
  }
};

}  // namespace mg::testing
