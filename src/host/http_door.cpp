#include "host/http_door.hpp"

#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/asset_request.hpp"
#include "ipc/json_text.hpp"
#include "ipc/page.hpp"

namespace mg::host {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kStreamQueueLimit = 4096;
constexpr auto kPingInterval = std::chrono::seconds(15);

// Raw JSON parts of a reply (document lists) are copied in as they are.
std::string dump(const Json& value) { return ipc::json_text(value); }

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// One open event stream: a bounded queue of ready-made event texts.
struct Stream {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool closed = false;

  void push(std::string text) {
    std::lock_guard lock(mutex);
    if (closed || queue.size() >= kStreamQueueLimit) return;
    queue.push_back(std::move(text));
    wake.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    wake.notify_all();
  }
};

// The page behind the loopback host: messages go to its open streams.
class HttpPage : public ipc::Page {
 public:
  void deliver(std::uint64_t callback, const Json& payload) override {
    Json envelope;
    envelope["callback"] = callback;
    envelope["payload"] = payload;
    std::string text = "data: " + dump(envelope) + "\n\n";
    std::vector<std::shared_ptr<Stream>> streams;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(streams_, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
      for (auto& weak : streams_) {
        if (auto s = weak.lock()) streams.push_back(std::move(s));
      }
      // The order of messages is the order of the pushes, which this lock keeps.
      for (auto& s : streams) s->push(text);
    }
  }
  void attach(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& weak : streams_) {
      if (auto s = weak.lock()) s->close();
    }
    streams_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Stream>> streams_;
};

}  // namespace

struct HttpDoor::Impl {
  httplib::Server server;
  std::shared_ptr<const Bridge> bridge;
  const AssetTable* assets = nullptr;
  std::string token;
  int port = 0;
  std::string origin;
  std::thread listener;

  std::mutex page_mutex;
  std::shared_ptr<HttpPage> page = std::make_shared<HttpPage>();
  bool stopped = false;
  std::mutex stop_mutex;
  std::condition_variable stop_wake;

  std::shared_ptr<HttpPage> current_page() {
    std::lock_guard lock(page_mutex);
    return page;
  }
  // A new event stream starts a new page; the one before is gone.
  std::shared_ptr<HttpPage> new_page() {
    std::shared_ptr<HttpPage> old;
    std::shared_ptr<HttpPage> fresh = std::make_shared<HttpPage>();
    {
      std::lock_guard lock(page_mutex);
      old = std::exchange(page, fresh);
    }
    old->close_all();
    bridge->dispatcher().app().events().forget(old.get());
    return fresh;
  }

  httplib::Server::HandlerResponse check_request(const httplib::Request& req, httplib::Response& res) {
    const std::string expected_host = "127.0.0.1:" + std::to_string(port);
    if (req.get_header_value("Host") != expected_host ||
        (req.has_header("Origin") && req.get_header_value("Origin") != origin)) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void serve_asset_request(const httplib::Request& req, httplib::Response& res) {
    AssetResponse answer = host::serve_asset(*assets, req.target);
    res.status = answer.status;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Cache-Control", "no-store");
    // Sent through a provider of known length: the server library would
    // otherwise Brotli-compress every file again on each request (about a
    // second for the bundle), which buys nothing on the loopback interface.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(body->size(), answer.content_type.c_str(),
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  }

  void handle_call(const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_header_value("X-Mossgate-Token"), token)) {
      res.status = 401;
      res.set_content("unauthorized", "text/plain");
      return;
    }
    // The command name is the one path segment after /ipc/, percent-encoded.
    std::string_view target = req.target;
    target = target.substr(0, target.find_first_of("?#"));
    std::string_view segment = target.substr(std::string_view("/ipc/").size());
    if (segment.find('/') != std::string_view::npos) {
      res.status = 404;
      return;
    }
    std::string command = percent_decode(segment);

    ipc::Payload payload;
    std::string type = req.get_header_value("Content-Type");
    bool json_body = type.empty() || type.starts_with("application/json");
    if (!json_body) {
      payload.bytes = true;
      payload.value = nullptr;
    } else if (!req.body.empty()) {
      payload.value = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (payload.value.is_discarded()) {
        res.status = 400;
        res.set_content(dump(Json("the request body is not JSON")), "application/json");
        return;
      }
    }

    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(command), std::move(payload), current_page(),
                   ipc::Responder([promise](ipc::Reply reply) { promise->set_value(std::move(reply)); })};
    bridge->call(std::move(call), Caller{true, "main", "main"});
    ipc::Reply reply = future.get();
    if (reply) {
      res.status = 200;
      res.set_content(dump(*reply), "application/json");
    } else {
      res.status = 400;
      res.set_content(dump(reply.error().value()), "application/json");
    }
  }

  void handle_events(const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_param_value("token"), token)) {
      res.status = 401;
      res.set_content("unauthorized", "text/plain");
      return;
    }
    auto stream = std::make_shared<Stream>();
    auto page_for_stream = new_page();
    page_for_stream->attach(stream);
    stream->push(": ready\n\n");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, page_for_stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          if (stream->queue.empty() && !stream->closed) {
            stream->wake.wait_for(lock, kPingInterval, [&] { return !stream->queue.empty() || stream->closed; });
          }
          if (stream->closed || is_stopped()) {
            lock.unlock();
            sink.done();
            return false;
          }
          std::deque<std::string> batch;
          batch.swap(stream->queue);
          lock.unlock();
          if (batch.empty()) batch.push_back(": ping\n\n");
          for (const auto& text : batch) {
            if (!sink.write(text.data(), text.size())) {
              stream->close();
              return false;
            }
          }
          return true;
        },
        [stream](bool) { stream->close(); });
  }

  bool is_stopped() {
    std::lock_guard lock(stop_mutex);
    return stopped;
  }
};

std::string make_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

HttpDoor::HttpDoor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpDoor::~HttpDoor() { stop(); }

Result<std::unique_ptr<HttpDoor>> HttpDoor::start(Options options, std::shared_ptr<const Bridge> bridge,
                                                  const AssetTable& assets) {
  if (sodium_init() < 0) return fail(other_error("the random source could not be initialised"));
  auto impl = std::make_unique<Impl>();
  Impl* self = impl.get();
  impl->bridge = std::move(bridge);
  impl->assets = &assets;
  impl->token = options.token.empty() ? make_token() : options.token;
  int threads = options.threads > 0 ? options.threads : 64;
  impl->server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  impl->server.set_payload_max_length(256u << 20);
  impl->server.set_keep_alive_max_count(1000);

  // Nothing may escape into the server's threads.
  impl->server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error", "text/plain");
  });
  impl->server.set_pre_routing_handler(
      [self](const httplib::Request& req, httplib::Response& res) { return self->check_request(req, res); });
  impl->server.Post(R"(/ipc/.+)", [self](const httplib::Request& req, httplib::Response& res) {
    try {
      self->handle_call(req, res);
    } catch (...) {
      res.status = 500;
    }
  });
  impl->server.Get("/events", [self](const httplib::Request& req, httplib::Response& res) {
    try {
      self->handle_events(req, res);
    } catch (...) {
      res.status = 500;
    }
  });
  impl->server.Get(R"(/.*)", [self](const httplib::Request& req, httplib::Response& res) {
    try {
      self->serve_asset_request(req, res);
    } catch (...) {
      res.status = 500;
    }
  });

  if (options.port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return fail(AppError("io").with_detail("cannot listen on 127.0.0.1"));
  } else {
    if (!impl->server.bind_to_port("127.0.0.1", options.port)) {
      return fail(AppError("io").with_detail("cannot listen on 127.0.0.1:" + std::to_string(options.port)));
    }
    impl->port = options.port;
  }
  impl->origin = "http://127.0.0.1:" + std::to_string(impl->port);
  impl->listener = std::thread([self] { self->server.listen_after_bind(); });
  return std::unique_ptr<HttpDoor>(new HttpDoor(std::move(impl)));
}

int HttpDoor::port() const { return impl_->port; }
const std::string& HttpDoor::token() const { return impl_->token; }
std::string HttpDoor::address() const { return impl_->origin + "/#token=" + impl_->token; }

void HttpDoor::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->stop_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stop_wake.notify_all();
  impl_->current_page()->close_all();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

void HttpDoor::wait() {
  std::unique_lock lock(impl_->stop_mutex);
  impl_->stop_wake.wait(lock, [&] { return impl_->stopped; });
}

}  // namespace mg::host
