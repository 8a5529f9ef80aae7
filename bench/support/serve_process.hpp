#pragma once
// `mossgate --serve` as the loopback host benchmarks and the tests of the
// whole program start it: a child process whose first line of output (the
// address, with the page's token) has been read, stopped with SIGTERM when
// the object goes. Header only.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace mg::bench {

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM), -1 when missing.
inline long status_kib(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// Waits up to `bound` for child `pid` to end: its wait status, or -1 when
// it has not ended by then.
inline int wait_for_end(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A new temporary folder made the program's data folder (MOSSGATE_DATA_DIR)
// for the processes started after it; removed with what it holds when the
// object goes. ok() is false when it could not be made.
class ServeDataFolder {
 public:
  ServeDataFolder() {
    // Under TMPDIR when it is set, as every temporary file of the benchmarks.
    std::string pattern = (std::filesystem::temp_directory_path() / "mg-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = std::move(pattern);
    setenv("MOSSGATE_DATA_DIR", path_.c_str(), 1);
  }
  ServeDataFolder(const ServeDataFolder&) = delete;
  ServeDataFolder& operator=(const ServeDataFolder&) = delete;
  ~ServeDataFolder() {
    std::error_code ignored;
    if (ok()) std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

class ServeProcess {
 public:
  // Starts `binary --serve` and reads its address line; port() is 0 when
  // the line did not come or did not name a port. With `data_dir`, the
  // process alone gets that folder as its data folder (MOSSGATE_DATA_DIR).
  explicit ServeProcess(const char* binary, const std::filesystem::path& data_dir = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (!data_dir.empty()) setenv("MOSSGATE_DATA_DIR", data_dir.c_str(), 1);
      execl(binary, binary, "--serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stream_ = fdopen(out[0], "r");
    char line[512] = {0};
    if (stream_ != nullptr && std::fgets(line, sizeof line, stream_) != nullptr) {
      std::sscanf(line, "http://127.0.0.1:%d/#token=%255s", &port_, token_);
    }
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  // Stops the process with SIGTERM, and with SIGKILL when it has not ended
  // within 10 seconds.
  ~ServeProcess() {
    if (pid_ > 0 && !ended_ && end(SIGTERM, std::chrono::seconds(10)) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stream_ != nullptr) std::fclose(stream_);
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // The page's token from the address line ("" without one).
  std::string token() const { return token_; }

  // Sends `signal_number` and waits up to `bound` for the process: its exit
  // status, or -1 when it did not end by then (or had ended before).
  int end(int signal_number, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (pid_ <= 0 || ended_) return -1;
    kill(pid_, signal_number);
    const int status = wait_for_end(pid_, bound);
    if (status != -1) ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  int port_ = 0;
  char token_[256] = {0};
  bool ended_ = false;
};

}  // namespace mg::bench
