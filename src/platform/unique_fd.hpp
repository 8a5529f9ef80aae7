/*
 * Holds one descriptor, or a negative number for none; a move leaves -1 in the source, whose
 * destructor then closes nothing.
 */
#pragma once
// UniqueFd: a file descriptor closed with the object. Move-only.

#include <unistd.h>

#include <utility>

namespace mg::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and keep -1.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps a later reset() or the destructor from closing the same number again, which the system
    // may have reused by then.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace mg::platform
