#pragma once
// The page's event stream of the loopback host (GET /events with the token
// and the page's id), read on a thread of its own; keeps each "data:" line
// as JSON, the page's hello apart.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace mg::testing {

// Reads the event stream on a thread of its own, keeping the data lines.
class EventReader {
 public:
  static constexpr const char* kPage = "test-page";

  EventReader(int port, const std::string& token, const std::string& page = kPage) {
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(30, 0);
    thread_ = std::thread([this, token, page] {
      std::string target = "/events?token=" + token + "&page=" + page;
      auto result = client_->Get(target.c_str(), [this](const char* data, size_t length) {
        std::lock_guard lock(mutex_);
        buffer_.append(data, length);
        std::size_t end;
        while ((end = buffer_.find("\n\n")) != std::string::npos) {
          std::string event = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          if (event.ends_with(": ready")) ready_ = true;
          // An event is lines: "id: <n>" (a message's number), "data: <json>".
          auto at = event.starts_with("data: ") ? 0 : event.find("\ndata: ");
          if (at == std::string::npos) continue;
          if (at > 0) ++at;
          auto line = mg::Json::parse(event.substr(at + 6));
          if (line.contains("page")) {
            hello_ = line["page"];
          } else {
            lines_.push_back(std::move(line));
          }
        }
        changed_.notify_all();
        return !stop_;
      });
      std::lock_guard lock(mutex_);
      status_ = result ? result->status : -1;
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~EventReader() {
    stop_ = true;
    client_->stop();  // ends a read that waits for the next message
    if (thread_.joinable()) thread_.join();
  }
  bool wait(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), condition);
  }
  bool wait_ready() {
    return wait([this] { return ready_ || ended_; }) && ready_;
  }
  bool wait_lines(std::size_t n) {
    return wait([&] { return lines_.size() >= n || ended_; }) && lines_.size() >= n;
  }
  bool wait_ended() {
    return wait([this] { return ended_; });
  }
  std::vector<mg::Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The messages of one per-call channel so far, in the order of their
  // indexes (a gap or a repeat fails the test).
  std::vector<mg::Json> channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return messages_in(id);
  }
  // The index of the channel's end, once it has been ended.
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
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // What the host said of the page when the stream opened: {"id", "fresh"}.
  mg::Json hello() {
    wait([this] { return !hello_.is_null() || ended_; });
    std::lock_guard lock(mutex_);
    return hello_;
  }
  void stop() { stop_ = true; }

 private:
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

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  std::vector<mg::Json> lines_;
  mg::Json hello_;
  bool ready_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::atomic<bool> stop_{false};
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
};

}  // namespace mg::testing
