#pragma once
// A page of the loopback host as a test drives it: its WebSocket (GET
// /socket with the token and the page's id), opened and read on a thread of
// its own. It sends calls as the page does ("<id> <command>\n<arguments>"),
// keeps their answers by id, the back end's own messages in order (their
// number apart) and the page's hello. A small client of its own: frames
// sent masked, any frame read, pings answered.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "net/raw_socket.hpp"
#include "net/socket_frames.hpp"

namespace mg::testing {

class PageSocket {
 public:
  static constexpr const char* kPage = "test-page";

  // Opens the page's socket; `query` is added to the address as it is
  // ("&last=3"). `headers` are added to the upgrade's head.
  PageSocket(int port, const std::string& token, const std::string& page = kPage, const std::string& query = "",
             const std::string& headers = "")
      : socket_(port) {
    const std::string request = socket_upgrade(port, token, page, query, headers);
    if (!socket_.ok() || !socket_.send_all(request)) return;
    std::string head;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (head.size() >= 12 && head.starts_with("HTTP/1.1 ")) status_ = std::stoi(head.substr(9, 3));
    if (status_ != 101) {
      ended_ = true;
      return;
    }
    pending_ = head.substr(head.find("\r\n\r\n") + 4);
    thread_ = std::thread([this] { read_frames(); });
  }
  ~PageSocket() { close(); }
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;

  // The handshake's status: 101 when the socket opened.
  int status() const { return status_; }
  // Closes the connection at once, with no closing frame.
  void close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(write_mutex_);
    socket_.close();
  }

  // Sends one text message; false when the socket is gone.
  bool send_text(std::string_view text) {
    std::string frame = client_frame(0x1, text);
    std::lock_guard lock(write_mutex_);
    return socket_.ok() && socket_.send_all(frame);
  }

  // Sends a call as the page does, without waiting; its id.
  std::uint64_t send_call(const std::string& command, const std::string& args) {
    const std::uint64_t id = ++last_call_;
    EXPECT_TRUE(send_text(std::to_string(id) + " " + command + "\n" + args)) << command;
    return id;
  }
  // The answer to call `id`: {"reply", "ok", "value" or "error"}; null when
  // none came within `limit`.
  mg::Json answer(std::uint64_t id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    mg::Json found;
    wait(
        [&] {
          auto it = answers_.find(id);
          if (it == answers_.end()) return ended_;
          found = it->second;
          return true;
        },
        limit);
    return found;
  }
  bool answered(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return answers_.contains(id);
  }
  // A call and its answer.
  mg::Json call(const std::string& command, const std::string& args) { return answer(send_call(command, args)); }
  // The value of a call that must succeed.
  mg::Json ok(const std::string& command, const std::string& args) {
    mg::Json reply = call(command, args);
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply.dump();
    return reply.contains("value") ? reply["value"] : mg::Json();
  }

  bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
  }
  bool wait_ready() {
    return wait([this] { return !hello_.is_null() || ended_; }) && !hello_.is_null();
  }
  bool wait_lines(std::size_t n) {
    return wait([&] { return lines_.size() >= n || ended_; }) && lines_.size() >= n;
  }
  bool wait_ended() {
    return wait([this] { return ended_; });
  }
  // The back end's messages so far: {"callback", "payload"}, their numbers
  // in numbers().
  std::vector<mg::Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::uint64_t> numbers() {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  // Socket messages that carried several of the back end's messages.
  std::size_t batches() const { return batches_; }
  // What the host said of the page when the socket opened: {"id", "fresh"}.
  mg::Json hello() {
    wait([this] { return !hello_.is_null() || ended_; });
    std::lock_guard lock(mutex_);
    return hello_;
  }
  // Why the host pushed the page out ({"page": {"ended"}}); null if it did not.
  mg::Json ended_note() {
    std::lock_guard lock(mutex_);
    return ended_note_;
  }
  // The messages of one per-call channel so far, in the order of their
  // indexes (a gap or a repeat fails the test).
  std::vector<mg::Json> channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return messages_in(id);
  }
  std::optional<std::uint64_t> channel_end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return end_in(id);
  }
  bool wait_channel_end(std::uint64_t id) {
    return wait([&] { return end_in(id).has_value() || ended_; }) && channel_end(id).has_value();
  }
  bool wait_channel_count(std::uint64_t id, std::size_t n) {
    return wait([&] { return messages_in(id).size() >= n || ended_; }) && channel(id).size() >= n;
  }
  // Waits until a message of the channel satisfies `match`; returns it (null
  // after a failure).
  mg::Json wait_channel(std::uint64_t id, const std::function<bool(const mg::Json&)>& match) {
    mg::Json found;
    wait([&] {
      for (const auto& m : messages_in(id)) {
        if (match(m)) {
          found = m;
          return true;
        }
      }
      return ended_;
    });
    EXPECT_FALSE(found.is_null()) << "channel " << id << " has no such message";
    return found;
  }

 private:
  void read_frames() {
    std::string buffer = std::move(pending_);
    std::string message;
    while (!stop_) {
      while (auto frame = take_frame(buffer)) {
        if (frame->opcode == 0x9) {
          std::lock_guard lock(write_mutex_);
          (void)socket_.send_all(client_frame(0xA, frame->payload));
        } else if (frame->opcode == 0x8) {
          // A browser answers the door's closing frame at once, and its
          // end of the connection closes after it.
          {
            std::lock_guard lock(write_mutex_);
            (void)socket_.send_all(client_frame(0x8, frame->payload.substr(0, 2)));
            ::shutdown(socket_.fd(), SHUT_WR);
          }
          finish();
          return;
        } else if (frame->opcode == 0x1 || frame->opcode == 0x0) {
          message += frame->payload;
          if (frame->fin) take(std::exchange(message, {}));
        }
      }
      pollfd p{socket_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    finish();
  }
  void take(const std::string& text) {
    mg::Json value = mg::Json::parse(text, nullptr, false);
    // Messages that waited together come as one array.
    if (value.is_array()) {
      batches_ += 1;
      for (auto& one : value) take_one(std::move(one));
    } else {
      take_one(std::move(value));
    }
  }
  void take_one(mg::Json value) {
    std::lock_guard lock(mutex_);
    if (value.is_object() && value.contains("reply")) {
      answers_[value["reply"].get<std::uint64_t>()] = value;
    } else if (value.is_object() && value.contains("page") && value["page"].contains("ended")) {
      ended_note_ = value["page"]["ended"];
    } else if (value.is_object() && value.contains("page")) {
      hello_ = value["page"];
    } else if (value.is_object() && value.contains("n")) {
      numbers_.push_back(value["n"].get<std::uint64_t>());
      value.erase("n");
      lines_.push_back(std::move(value));
    } else {
      ADD_FAILURE() << "the socket carried " << value.dump();
    }
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // Under mutex_.
  std::vector<mg::Json> messages_in(std::uint64_t id) const {
    std::vector<mg::Json> out;
    for (const auto& line : lines_) {
      if (line["callback"] != id || !line["payload"].contains("message")) continue;
      EXPECT_EQ(line["payload"]["index"], out.size()) << "channel " << id;
      out.push_back(line["payload"]["message"]);
    }
    return out;
  }
  std::optional<std::uint64_t> end_in(std::uint64_t id) const {
    for (const auto& line : lines_) {
      if (line["callback"] == id && line["payload"].value("end", false)) {
        return line["payload"]["index"].get<std::uint64_t>();
      }
    }
    return std::nullopt;
  }

  RawSocket socket_;
  std::mutex write_mutex_;
  int status_ = 0;
  std::string pending_;
  std::atomic<std::uint64_t> last_call_{0};
  std::atomic<std::size_t> batches_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, mg::Json> answers_;
  std::vector<mg::Json> lines_;
  std::vector<std::uint64_t> numbers_;
  mg::Json hello_;
  mg::Json ended_note_;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mg::testing
