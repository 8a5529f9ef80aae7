// The HTTP client over libcurl's multi interface: the transfer runs on the
// calling thread, and a cancellation wakes its poll at once
// (curl_multi_wakeup) instead of waiting for the next progress tick.
// Redirects are followed here, not by libcurl, so that every hop is checked
// for https and sensitive headers stay with their origin.

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "platform/http_client.hpp"

namespace mg::platform {
namespace {

using namespace std::chrono_literals;

// Response headers kept per response; beyond this the rest is ignored.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} * 1024;
// What a header line may carry around its name and value: optional white
// space, and the line's own end.
constexpr std::string_view kLineBlanks = " \t\r\n";

// libcurl's global set-up has to come before the first handle and must not race with itself, so
// the first client built runs it and later ones skip it. A failure ends the program.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

// curl_multi_cleanup returns a code, so it does not fit the `void (*)(T*)` parameter of Deleter;
// this wrapper drops the result.
void free_multi(CURLM* multi) { curl_multi_cleanup(multi); }

// The release function is a template argument, so no function pointer is stored beside each
// handle.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Easy = std::unique_ptr<CURL, Deleter<CURL, curl_easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, Deleter<CURLM, free_multi>>;
using Slist = std::unique_ptr<curl_slist, Deleter<curl_slist, curl_slist_free_all>>;
using Url = std::unique_ptr<CURLU, Deleter<CURLU, curl_url_cleanup>>;

HttpError error(HttpFailure kind, std::string message) { return HttpError{kind, std::move(message)}; }

// "scheme://host:port" with the default port filled in; none for an address
// libcurl cannot read.
std::optional<std::string> origin_of(const std::string& url) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    // With this flag libcurl reports the scheme's port when the address names none, so an https
    // address with and without 443 gives the same origin. Without it the call would fail and the
    // function return none.
    unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
    if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
    out += ascii_lower_text(text);
    out += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
    curl_free(text);
  }
  return out;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Other 3xx statuses, such as 300 and 304, go to the receiver as final responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop (one request and its response).
struct Hop {
  Hop(const HttpRequest& r, const BodyReceiver& b, const CancelToken& c) : request(r), receiver(b), cancel(c) {}

  // These refer to the arguments of stream(), which outlive the hop. The hop's own address is
  // handed to libcurl for the callbacks, so it must stay in place while the transfer runs.
  const HttpRequest& request;
  const BodyReceiver& receiver;
  const CancelToken& cancel;
  CURL* easy = nullptr;
  HttpHead head;
  std::size_t header_bytes = 0;
  std::uint64_t received = 0;
  bool body_started = false;
  bool discarding = false;  // the body of a redirect that will be followed
  // Still false after a final response when no body byte arrived; stream() then delivers the head
  // itself.
  bool head_delivered = false;
  // Why a callback broke off the transfer. libcurl reports only a write error for that, so
  // perform() looks here before it reads the result code.
  std::optional<HttpFailure> stopped_by;

  // Runs at each status line. One transfer can bring several, such as a 100 Continue before the
  // real response, and only the last one's headers may stay in `head`.
  void begin_response() {
    head.headers.clear();
    header_bytes = 0;
    received = 0;
    body_started = false;
    discarding = false;
  }

  void fill_head() {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head.url = url;
    // libcurl gives -1 for an unknown length, which becomes none; 0 stays a stated length of zero.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head.content_length = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
  }

  // Asked at the first body bytes, when the headers are in. stream() makes the same test after the
  // transfer, and the two must agree: otherwise a followed redirect's body would reach the
  // receiver, or a final body would be dropped.
  bool will_follow() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    return is_redirect(status) && location != nullptr;
  }

  bool deliver_head() {
    head_delivered = true;
    fill_head();
    if (receiver.on_head && !receiver.on_head(head)) {
      stopped_by = HttpFailure::stopped;
      return false;
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      hop->begin_response();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Dropped lines are counted too, so once the limit is passed every later header of this
      // response is dropped, however short.
      hop->header_bytes += line.size();
      if (hop->header_bytes <= kMaxHeaderBytes) {
        // Lower case is needed because HttpHead::header() compares names exactly. The split is at
        // the first colon, so a value may hold more of them: "Location: a:b" gives "location" and
        // "a:b".
        hop->head.headers.emplace_back(ascii_lower_text(trim_ascii(line.substr(0, colon), kLineBlanks)),
                                       std::string(trim_ascii(line.substr(colon + 1), kLineBlanks)));
      }
    }
    // Any other count would make libcurl fail the transfer, so ignored lines are reported as
    // consumed too.
    return size * count;
  }

  // The order matters: the head goes out before the first chunk, and the size is checked before a
  // chunk is passed on.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t n = size * count;
    if (hop->cancel.is_cancelled()) {
      hop->stopped_by = HttpFailure::cancelled;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!hop->body_started) {
      hop->body_started = true;
      hop->discarding = hop->will_follow();
      if (!hop->discarding && !hop->deliver_head()) return CURL_WRITEFUNC_ERROR;
    }
    // With max_body 10 and 8 bytes received, a chunk of 2 passes; a chunk of 3 ends the transfer
    // and none of it is delivered, though the first 8 bytes already were.
    if (hop->received + n > hop->request.max_body) {
      hop->stopped_by = HttpFailure::too_large;
      return CURL_WRITEFUNC_ERROR;
    }
    hop->received += n;
    if (hop->discarding) return n;
    if (hop->receiver.on_chunk && !hop->receiver.on_chunk(std::string_view(data, n))) {
      hop->stopped_by = HttpFailure::stopped;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
};

// stream() runs one perform() per address and decides between them whether to go on. The options
// are the only member and are not changed after construction, so concurrent calls share no
// changing state here.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init(); }

  HttpResult<HttpHead> stream(const HttpRequest& request, const CancelToken& cancel,
                              const BodyReceiver& receiver) override {
    // A line break would end the header early and turn the rest into a header of its own; a colon
    // in the name would move the split between name and value.
    for (const auto& h : request.headers) {
      if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
          h.name.find(':') != std::string::npos) {
        return std::unexpected(
            error(HttpFailure::invalid, "invalid header `" + h.name + "` for url (" + request.url + ")"));
      }
    }
    auto first_origin = origin_of(request.url);
    if (!first_origin) return std::unexpected(error(HttpFailure::invalid, "invalid url (" + request.url + ")"));
    // Set once for all hops: with a limit of 15 s and 6 s spent on the first hop, the second has 9
    // s left.
    Deadline deadline = request.total_timeout ? deadline_after(*request.total_timeout) : no_deadline();

    std::string url = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    for (int hop_index = 0;; ++hop_index) {
      Hop hop(request, receiver, cancel);
      // Compared with the first address, not the previous hop: a redirect to another origin loses
      // the sensitive headers, and one that leads back gets them again.
      bool same_origin = origin_of(url) == first_origin;
      bool first = hop_index == 0;
      // The handle outlives perform() so that the redirect address can be
      // read from it.
      Easy easy(curl_easy_init());
      if (!easy) return std::unexpected(error(HttpFailure::transport, "the HTTP client could not be created"));
      hop.easy = easy.get();
      auto outcome = perform(hop, url, method, body, same_origin, first, deadline);
      if (!outcome) return std::unexpected(std::move(outcome).error());

      long status = hop.head.status;
      char* location = nullptr;
      curl_easy_getinfo(hop.easy, CURLINFO_REDIRECT_URL, &location);
      // A redirect status without a Location has nowhere to go and is returned as the final
      // response.
      if (!is_redirect(status) || location == nullptr) {
        if (!hop.head_delivered && !hop.deliver_head()) {
          return std::unexpected(error(HttpFailure::stopped, "stopped by the receiver for url (" + url + ")"));
        }
        return std::move(hop.head);
      }
      // The text belongs to the easy handle, which is freed at the end of this turn, so it is
      // copied.
      std::string next = location;
      // With max_redirects 2, hops 0 and 1 may redirect; a redirect from hop 2, the third request,
      // fails. With 0 the first redirect fails.
      if (hop_index >= request.max_redirects) {
        return std::unexpected(error(HttpFailure::redirect, "too many redirects for url (" + request.url + ")"));
      }
      if (!equals_ascii_nocase(std::string_view(next).substr(0, 8), "https://")) {
        return std::unexpected(error(HttpFailure::redirect,
                                     "redirect to a non-https address refused: " + next + " from url (" + url + ")"));
      }
      // As browsers do: 303 always, and 301/302 after a POST, continue as a
      // GET without body; 307 and 308 repeat the request as it was.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        // A HEAD stays a HEAD, so the redirect does not start fetching a body nobody asked for.
        if (method != "HEAD") method = "GET";
        body.reset();
      }
      url = std::move(next);
    }
  }

 private:
  // One request on the hop's fresh handle; fills hop.head. Errors are final.
  HttpResult<void> perform(Hop& hop, const std::string& url, const std::string& method,
                           const std::optional<std::string>& body, bool same_origin, bool first, Deadline deadline) {
    const HttpRequest& request = hop.request;
    auto fail_with = [&](HttpFailure kind, const std::string& text) {
      return std::unexpected(error(kind, "error sending request for url (" + url + "): " + text));
    };
    // Checked on every hop, so a cancellation or deadline that falls between two hops sends no
    // further request.
    if (hop.cancel.is_cancelled()) return fail_with(HttpFailure::cancelled, "cancelled");
    auto now = steady_now();
    if (deadline != no_deadline() && now >= deadline) return fail_with(HttpFailure::timeout, "timed out");

    Multi multi(curl_multi_init());
    if (!multi) return fail_with(HttpFailure::transport, "the HTTP client could not be created");
    CURL* h = hop.easy;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its time-outs; they would affect the whole process, and
    // requests may run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancelled transfer must not wait for a name lookup still under way.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    bool plain_allowed = first && request.schemes == HttpSchemes::http_or_https;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http,https" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (deadline != no_deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // libcurl reads 0 as no limit, so a rest below one millisecond is raised to 1.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left, 1)));
    }
    if (request.idle_timeout) {
      // Less than 1 byte per second over the idle time ends the transfer as a time-out. A time of
      // 0 would switch the check off, hence the minimum of 1.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<std::int64_t>(request.idle_timeout->count(), 1)));
    }
    // Refuses a response whose stated length is over the limit before its body is read; on_body
    // counts the bytes for those that state none.
    curl_easy_setopt(
        h, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min<std::uint64_t>(request.max_body, static_cast<std::uint64_t>(INT64_MAX))));
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (options_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);

    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (body) {
      // The explicit size lets the body hold zero bytes. libcurl does not copy the data set by
      // CURLOPT_POSTFIELDS; it stays owned by stream() until the transfer is over.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    Slist headers;
    auto append = [&](const std::string& line) {
      // On failure the old list is untouched and still owned by `headers`.
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return false;
      (void)headers.release();  // `grown` is the same list, one longer
      headers.reset(grown);
      return true;
    };
    bool has_expect = false;
    for (const auto& header : request.headers) {
      has_expect = has_expect || equals_ascii_nocase(header.name, "expect");
      if (header.sensitive && !same_origin) continue;
      // "Name;" is libcurl's way of sending a header with an empty value.
      if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
        return fail_with(HttpFailure::transport, "out of memory");
      }
    }
    // No "Expect: 100-continue" round trip before a body.
    if (body && !has_expect && !append("Expect:")) return fail_with(HttpFailure::transport, "out of memory");
    // libcurl keeps only the pointer, so `headers` has to live until the transfer has ended.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_multi_add_handle(multi.get(), h);
    CURLcode result = CURLE_OK;
    bool cancelled = false;
    {
      // May run on the cancelling thread; curl_multi_wakeup is made to be called from another
      // thread during a poll. The enclosing block ends the registration before the multi handle is
      // freed.
      CancelCallback wake(hop.cancel, [m = multi.get()] { curl_multi_wakeup(m); });
      for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
          result = CURLE_FAILED_INIT;
          break;
        }
        // Tested before the token, so a transfer that has already finished keeps its result even
        // if the cancellation comes now.
        if (running == 0) {
          int left = 0;
          while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
          }
          break;
        }
        if (hop.cancel.is_cancelled()) {
          cancelled = true;
          break;
        }
        // Returns on socket activity, a wake-up or libcurl's own next timer, after 1 s at the
        // latest. A wake-up sent just before the call is remembered, so a cancellation after the
        // check above is not lost.
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      }
    }
    curl_multi_remove_handle(multi.get(), h);
    // The hop's own reasons go first, since `result` would show a transfer broken off by a
    // callback as a mere write error.
    if (cancelled || hop.stopped_by == HttpFailure::cancelled) return fail_with(HttpFailure::cancelled, "cancelled");
    if (hop.stopped_by == HttpFailure::stopped) return fail_with(HttpFailure::stopped, "stopped by the receiver");
    if (hop.stopped_by == HttpFailure::too_large || result == CURLE_FILESIZE_EXCEEDED) {
      return fail_with(HttpFailure::too_large,
                       "the body is larger than " + std::to_string(request.max_body) + " bytes");
    }
    if (result != CURLE_OK) {
      std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
      HttpFailure kind = result == CURLE_OPERATION_TIMEDOUT ? HttpFailure::timeout
                         : result == CURLE_URL_MALFORMAT    ? HttpFailure::invalid
                                                            : HttpFailure::transport;
      return fail_with(kind, text);
    }
    // Needed even if on_body has delivered the head: a followed redirect or an empty body never
    // did, and stream() reads the status from here.
    hop.fill_head();
    return {};
  }

  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace mg::platform
