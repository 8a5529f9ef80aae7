/*
 * Plays queued replies back to code under test, one reply per POST, and can stall, slow down or
 * cut a reply on command. A test builds replies with the per-provider helpers, pushes them before
 * the request that needs them, and points its client at url(). Server threads and the test thread
 * meet in state behind one mutex, with a condition variable waking handlers that wait for
 * release() or pass(). Requests are recorded on arrival, so a test can inspect them while the
 * answer is still streaming.
 */
#pragma once
// A local HTTP server that answers model requests from a script of replies,
// written in each provider's wire format (server-sent events for the
// Messages and chat-completions APIs, JSON lines for Ollama), and records
// what it was sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "platform/https_fixture.hpp"

namespace mg::ai::testing {

// The indexes in drop_after and hold_at count entries of chunks, not events, and one chunk may
// carry several events. Before a chunk goes out the order is drop check, gap, hold_at, then
// pacing.
struct ScriptedReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;
  // Slept before every chunk but the first.
  std::chrono::milliseconds gap{0};
  // The connection is dropped after this many chunks.
  std::optional<std::size_t> drop_after;
  // After the chunks the reply waits (keeping the stream open) until
  // release() or the test ends.
  bool hold = false;
  // The same wait before the chunk of this index.
  std::optional<std::size_t> hold_at;
  // Each chunk after the first waits for its own pass().
  bool paced = false;
};

struct RecordedRequest {
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  mg::Json json() const { return mg::Json::parse(body); }
  // Returns the first match and ignores case, as HTTP header names are case-insensitive. An absent
  // header and one with an empty value both give an empty string.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
};

// Server-sent event lines for one JSON payload.
inline std::string sse(const std::string& event, const mg::Json& data) {
  // The payload must stay on one line, which dump() without an indent ensures: line breaks inside
  // strings come out escaped. The blank line ends the event.
  return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}
// Takes raw text rather than JSON because the closing [DONE] marker is not JSON.
inline std::string sse_data(const std::string& data) { return "data: " + data + "\n\n"; }

class ProviderServer {
 public:
  ProviderServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      ScriptedReply reply;
      {
        // Held only while recording and taking the reply. Streaming runs after it is released,
        // since the waits and the failed-write branch lock the same mutex again.
        std::lock_guard lock(mutex_);
        RecordedRequest r{req.path, req.body, {}};
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        requests_.push_back(std::move(r));
        // The request is already recorded here, so a test that scripted too few replies still sees
        // the extra request, answered with 500.
        if (replies_.empty()) {
          res.status = 500;
          res.set_content("no scripted reply", "text/plain");
          return;
        }
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      // The content provider runs after this handler has returned, so it shares ownership of the
      // reply instead of referring to a local.
      auto shared = std::make_shared<ScriptedReply>(std::move(reply));
      res.set_chunked_content_provider(
          shared->content_type, [this, shared, step = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            // Returning false ends the stream without the closing chunk, so the client sees a
            // broken answer. With 0 nothing of the body is sent; with the chunk count everything
            // is sent but the end is missing; a larger number never matches.
            if (shared->drop_after && step == *shared->drop_after) return false;
            if (step < shared->chunks.size()) {
              if (step > 0 && shared->gap.count() > 0) std::this_thread::sleep_for(shared->gap);
              // An unset hold_at equals no step. An index at or past the chunk count never waits,
              // as this branch runs only for real chunks.
              if (shared->hold_at == step) wait_for_release();
              if (shared->paced && step > 0) wait_for_pass();
              // step lives in the mutable lambda and carries the position from one call to the
              // next; each call writes one chunk.
              const std::string& c = shared->chunks[step++];
              if (!sink.write(c.data(), c.size())) {
                // The client went away while its answer was being written.
                std::lock_guard lock(mutex_);
                broken_.push_back(std::chrono::steady_clock::now());
                return false;
              }
              return true;
            }
            if (shared->hold) wait_for_release();
            sink.done();
            return true;
          });
    };
    // The route is registered before the server starts, so no request can arrive without a
    // handler. Only POST is routed.
    server_.server().Post(R"(/.*)", handler);
    server_.start();
  }
  // Wakes handlers still held or paced, so they need not sit out their 20 second limit while the
  // server is torn down.
  ~ProviderServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  void push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Stays set for the life of the server: one call ends current holds and lets every later
      // hold_at or hold pass straight through.
      released_ = true;
    }
    cv_.notify_all();
  }
  // Lets one waiting chunk of a paced reply go.
  void pass() {
    {
      std::lock_guard lock(mutex_);
      // Passes are counted, so one given before the chunk is waiting is kept for it.
      ++passes_;
    }
    cv_.notify_all();
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  // When each answer found its client gone, in order (the first write that
  // failed after the client closed its end).
  std::vector<std::chrono::steady_clock::time_point> broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  // On timeout it simply returns and the reply goes on, so a forgotten release() delays a test
  // rather than hanging it.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ || stopping_; });
  }
  void wait_for_pass() {
    std::unique_lock lock(mutex_);
    // The second test of passes_ keeps the unsigned counter from wrapping below zero when the
    // wake-up came from stopping_.
    if (cv_.wait_for(lock, std::chrono::seconds(20), [&] { return passes_ > 0 || stopping_; }) && passes_ > 0)
      --passes_;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::chrono::steady_clock::time_point> broken_;
  bool released_ = false;
  std::size_t passes_ = 0;
  bool stopping_ = false;
  // Declared last so that it is destroyed first, while the mutex, condition variable and queues
  // its handlers use still exist.
  mg::testing::LocalServer server_;
};

// Replies in each provider's format.
namespace anthropic {
using Json = mg::Json;
inline std::string start(int input_tokens = 12) {
  return sse("message_start", {{"type", "message_start"},
                               {"message",
                                {{"id", "msg_1"},
                                 {"type", "message"},
                                 {"role", "assistant"},
                                 {"content", Json::array()},
                                 {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}});
}
inline std::string text_block(int index) {
  return sse("content_block_start",
             {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
}
inline std::string text_delta(int index, const std::string& text) {
  return sse("content_block_delta",
             {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
inline std::string tool_block(int index, const std::string& id, const std::string& name) {
  return sse("content_block_start",
             {{"type", "content_block_start"},
              {"index", index},
              {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", Json::object()}}}});
}
// part is a fragment of the input's JSON text, sent as a string; it need not parse alone, but the
// fragments joined must.
inline std::string json_delta(int index, const std::string& part) {
  return sse("content_block_delta", {{"type", "content_block_delta"},
                                     {"index", index},
                                     {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}});
}
inline std::string block_stop(int index) {
  return sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}
inline std::string end(const std::string& stop_reason, int output_tokens = 7) {
  return sse("message_delta", {{"type", "message_delta"},
                               {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                               {"usage", {{"output_tokens", output_tokens}}}}) +
         sse("message_stop", {{"type", "message_stop"}});
}
// A whole text answer, one chunk per piece.
inline ScriptedReply text_reply(const std::vector<std::string>& pieces, const std::string& stop = "end_turn") {
  ScriptedReply r;
  r.chunks.push_back(start() + text_block(0));
  for (const auto& p : pieces) r.chunks.push_back(text_delta(0, p));
  r.chunks.push_back(block_stop(0) + end(stop));
  return r;
}
// One tool call whose input arrives in several pieces.
inline ScriptedReply tool_reply(const std::string& id, const std::string& name, const std::vector<std::string>& parts) {
  ScriptedReply r;
  r.chunks.push_back(start() + tool_block(0, id, name));
  for (const auto& p : parts) r.chunks.push_back(json_delta(0, p));
  r.chunks.push_back(block_stop(0) + end("tool_use"));
  return r;
}
}  // namespace anthropic

namespace openai {
using Json = mg::Json;
// finish_reason stays null until the last chunk, which passes an empty delta with the reason.
inline std::string chunk(const Json& delta, const Json& finish = nullptr) {
  return sse_data(Json{{"id", "chatcmpl-1"},
                       {"object", "chat.completion.chunk"},
                       {"created", 1},
                       {"model", "m"},
                       {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
                      .dump());
}
// Token counts come in a chunk of their own whose choices array is empty, so a reader must not
// assume a first choice.
inline std::string usage(int prompt, int completion) {
  return sse_data(Json{{"id", "chatcmpl-1"},
                       {"object", "chat.completion.chunk"},
                       {"choices", Json::array()},
                       {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}}
                      .dump());
}
inline ScriptedReply text_reply(const std::vector<std::string>& pieces, const std::string& finish = "stop") {
  ScriptedReply r;
  r.chunks.push_back(chunk({{"role", "assistant"}, {"content", ""}}));
  for (const auto& p : pieces) r.chunks.push_back(chunk({{"content", p}}));
  // Finish, usage and the end marker travel in one chunk, so a drop or hold cannot fall between
  // them.
  r.chunks.push_back(chunk(Json::object(), finish) + usage(5, 9) + sse_data("[DONE]"));
  return r;
}
}  // namespace openai

namespace ollama {
using Json = mg::Json;
inline std::string line(const Json& j) { return j.dump() + "\n"; }
inline std::string piece(const std::string& text) {
  return line({{"model", "m"},
               {"created_at", "2026-01-01T00:00:00Z"},
               {"message", {{"role", "assistant"}, {"content", text}}},
               {"done", false}});
}
inline std::string done(const std::string& reason = "stop") {
  return line({{"model", "m"},
               {"created_at", "2026-01-01T00:00:00Z"},
               {"message", {{"role", "assistant"}, {"content", ""}}},
               {"done", true},
               {"done_reason", reason},
               {"prompt_eval_count", 11},
               {"eval_count", 4}});
}
// There is no opening chunk here, so piece 0 is chunk 0, one earlier than in the other two
// formats.
inline ScriptedReply text_reply(const std::vector<std::string>& pieces, const std::string& reason = "stop") {
  ScriptedReply r;
  r.content_type = "application/x-ndjson";
  for (const auto& p : pieces) r.chunks.push_back(piece(p));
  r.chunks.push_back(done(reason));
  return r;
}
// One tool call, its arguments whole and without an id as Ollama sends them.
inline ScriptedReply tool_reply(const std::string& name, const Json& arguments) {
  // An empty text reply is just the done line; the call is inserted ahead of it, giving two
  // chunks, and the done reason remains "stop".
  ScriptedReply r = text_reply({});
  r.chunks.insert(r.chunks.begin(),
                  line({{"model", "m"},
                        {"message",
                         {{"role", "assistant"},
                          {"content", ""},
                          {"tool_calls", Json::array({{{"function", {{"name", name}, {"arguments", arguments}}}}})}}},
                        {"done", false}}));
  return r;
}
}  // namespace ollama

}  // namespace mg::ai::testing
