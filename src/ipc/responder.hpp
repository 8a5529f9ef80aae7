#pragma once
// Responder: the one-shot reply handle of a call.

#include <functional>
#include <utility>

#include "ipc/reply.hpp"

namespace mg::ipc {

// The one-shot reply handle of a call. The door's function receives the
// outcome; it may be called on any thread and must not throw.
class Responder {
 public:
  using Send = std::function<void(Reply)>;
  explicit Responder(Send send) : send_(std::move(send)) {}
  Responder(Responder&& other) noexcept : send_(std::exchange(other.send_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // Replies "other" (the command ended without a reply) when never sent.
  ~Responder();

  // Sends the reply; the responder is spent afterwards.
  void send(Reply reply) &&;
  bool spent() const { return !send_; }

 private:
  Send send_;
};

}  // namespace mg::ipc
