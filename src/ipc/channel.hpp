#pragma once
// Channel: a per-call message stream from a command to the page that called
// it (the "onEvent" argument of a copilot turn or a terminal session).
//
// The page passes "__CHANNEL__:<n>", n being a callback it registered; the
// dispatcher binds that number to the calling page. Each send() delivers
// {"index": i, "message": m} with i = 0, 1, ...; end() delivers the final
// {"index": n, "end": true}. The page reorders by index.
//
// Copies share one stream. Thread-safe: any thread may send; indexes follow
// the order in which sends take the channel's lock.

#include <cstdint>
#include <memory>
#include <utility>

#include "core/json.hpp"

#include "core/mutex.hpp"
#include "ipc/page.hpp"

namespace mg::ipc {

class Channel {
 public:
  Channel(const std::shared_ptr<Page>& page, std::uint64_t id);

  // The page's callback number.
  std::uint64_t id() const { return id_; }
  // Sends one message. Returns false, sending nothing, once the channel has
  // ended or its page is gone.
  bool send(const mg::Json& message) const;
  // Sends the end marker; later calls do nothing.
  void end() const;
  bool ended() const;

 private:
  struct Stream {
    Mutex mutex;
    std::weak_ptr<Page> page;  // set once, before the stream is shared
    std::uint64_t next_index MG_GUARDED_BY(mutex) = 0;
    bool ended MG_GUARDED_BY(mutex) = false;
  };
  std::uint64_t id_;
  std::shared_ptr<Stream> stream_;  // shared by every copy of the channel
};

// A channel whose every message is a Message: a reply record, or a union of
// them (shape::named_union, as ai::ChatEvent). An argument record declares
// it `std::optional<ChannelOf<Message>>` (record::channel), so the surface
// names the messages' type and the interface's type for them is generated;
// each send writes one through its to_json.
template <class Message>
class ChannelOf {
 public:
  // The stream the page bound, now carrying Messages.
  ChannelOf(Channel channel) : channel_(std::move(channel)) {}  // NOLINT(google-explicit-constructor)

  std::uint64_t id() const { return channel_.id(); }
  // As Channel::send, the message written through its to_json.
  bool send(const Message& message) const { return channel_.send(mg::Json(message)); }
  void end() const { channel_.end(); }
  bool ended() const { return channel_.ended(); }

 private:
  Channel channel_;
};

}  // namespace mg::ipc
