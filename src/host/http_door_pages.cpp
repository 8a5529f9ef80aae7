/*
 * Gives each browser page a numbered stream of messages that outlives its socket, and stops what
 * the page left running once it has gone. open() finds or makes the page, attach() gives it a
 * socket, and deliver() numbers, sends and keeps its messages, while the call_ methods record its
 * work. A page leaves the map when it expires, cannot resume or must make room; finish() then
 * turns its record into stop commands for run_. The map's lock may be held while a page's own lock
 * is taken, never the other way round.
 */
#include "host/http_door_pages.hpp"

#include <sodium.h>

#include <algorithm>

#include "host/http_door.hpp"
#include "ipc/json_text.hpp"

namespace mg::host {
namespace {

using Json = mg::Json;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Gives nullopt alike for arguments that are no object, a missing name and a value that is no
// string, so callers need no checks of their own.
std::optional<std::string> text_arg(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The callback number of a channel argument ("__CHANNEL__:<n>").
std::optional<std::uint64_t> channel_arg(const Json& args, const char* name) {
  auto text = text_arg(args, name);
  if (!text || !text->starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(*text).substr(kChannelPrefix.size());
  // Nineteen digits at most: 9999999999999999999 still fits 64 bits, so stoull below cannot throw
  // for range, nor for text that is no number.
  if (digits.empty() || digits.size() > 19 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(std::string(digits));
}

}  // namespace

bool valid_page_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// ---- DoorPage ----

void DoorPage::deliver(std::uint64_t callback, const Json& payload) {
  // "callback":…,"payload":…}: the envelope after its number, the payload
  // written where it is.
  std::string data = "\"callback\":" + std::to_string(callback) + ",\"payload\":";
  ipc::write_json_text(data, payload);
  data += '}';
  // The order of messages is the order of the writes, which this lock keeps.
  MutexLock lock(mutex_);
  // An ended page takes no number and keeps nothing, so a late message cannot refill what end()
  // cleared.
  if (ended_) return;
  // A new chat's turn names its chat in its first message: kept, so that
  // the turn can be stopped if the page goes.
  if (auto turn = work_.turns.find(callback); turn != work_.turns.end() && !turn->second) {
    const Json* message = payload.is_object() && payload.contains("message") ? &payload["message"] : nullptr;
    if (message && message->is_object() && message->value("type", "") == "chat") {
      turn->second = text_arg(*message, "id");
    }
  }
  std::uint64_t number = next_number_++;
  // {"n":<number>,"callback":…,"payload":…}: the envelope with its number.
  std::string text = "{\"n\":" + std::to_string(number) + ",";
  text += data;
  // A socket that cannot take the message (the page stopped reading) ends
  // after what it has; the page comes back for the rest.
  if (stream_ && !stream_->closed() && !stream_->send(text)) stream_->close();
  // Kept even when the send succeeded, since a socket may drop before the page has read it. The
  // oldest go first once over kKeptBytes; a single message larger than that empties the list,
  // itself included, and then only a page that has seen it can resume.
  kept_bytes_ += text.size();
  kept_.emplace_back(number, std::move(text));
  while (kept_bytes_ > kKeptBytes && !kept_.empty()) {
    kept_bytes_ -= kept_.front().second.size();
    kept_.pop_front();
  }
}

// The caller holds mutex_. Resuming needs every message after last_seen to be still kept. With 5
// to 9 kept and 10 next, last_seen 4 resumes (first missed is 5), 3 does not, 9 resumes with
// nothing to replay, and 10 is refused as never given.
bool DoorPage::can_resume_locked(std::optional<std::uint64_t> last_seen) const {
  std::uint64_t first_missed = last_seen.value_or(0) + 1;
  if (first_missed > next_number_) return false;  // numbers this page never gave
  std::uint64_t first_kept = kept_.empty() ? next_number_ : kept_.front().first;
  return first_missed >= first_kept;
}

bool DoorPage::can_resume(std::optional<std::uint64_t> last_seen) {
  MutexLock lock(mutex_);
  return !ended_ && can_resume_locked(last_seen);
}

// Replays under the lock that deliver() takes, so a new message cannot slip in among the old ones.
// Without last_seen, all that is kept is sent.
void DoorPage::attach(std::shared_ptr<net::WebSocket> stream, std::optional<std::uint64_t> last_seen) {
  MutexLock lock(mutex_);
  if (stream_ && stream_ != stream) stream_->close();
  stream_ = std::move(stream);
  // The page may have ended between open() returning it and this call; its new socket is then
  // closed at once.
  if (ended_) {
    stream_->close();
    return;
  }
  for (const auto& [number, text] : kept_) {
    if (last_seen && number <= *last_seen) continue;
    if (!stream_->send(text)) {
      stream_->close();
      break;
    }
  }
  away_since_ = stream_->closed() ? std::optional(clock_->now()) : std::nullopt;
}

void DoorPage::stream_closed() {
  MutexLock lock(mutex_);
  // Looks at the present stream, so a late notice about a replaced socket does not mark the page
  // away while its new one is open. A time already set stays, or the grace would start again.
  if (stream_ && stream_->closed() && !away_since_) away_since_ = clock_->now();
}

bool DoorPage::expired(Deadline now, std::chrono::milliseconds grace) {
  MutexLock lock(mutex_);
  if (ended_) return true;
  // A closed socket that nobody has reported yet is noticed here, and its grace counts from now.
  if (stream_ && stream_->closed() && !away_since_) away_since_ = now;
  return away_since_ && now - *away_since_ >= grace;
}

std::optional<Deadline> DoorPage::away_since() {
  MutexLock lock(mutex_);
  if (stream_ && stream_->closed() && !away_since_) away_since_ = clock_->now();
  return away_since_;
}

// Leaves work_ as it is, because finish() reads it after ending the page.
void DoorPage::end() {
  MutexLock lock(mutex_);
  ended_ = true;
  if (stream_) stream_->close();
  kept_.clear();
  kept_bytes_ = 0;
}

// Pairs with call_ended(): a begin without its end would leave the page at rank 2 in standing()
// for as long as its socket is open.
void DoorPage::call_begun() {
  MutexLock lock(mutex_);
  ++calls_;
  active_at_ = clock_->now();
}

void DoorPage::call_ended() {
  MutexLock lock(mutex_);
  --calls_;
  active_at_ = clock_->now();
}

// The lower rank gives way first: 0 for a page without its socket, 1 for one with no calls
// running, 2 for one with calls. Within a rank the earlier time goes first: when the socket went,
// or when a call last began or ended.
DoorPage::Standing DoorPage::standing() {
  MutexLock lock(mutex_);
  if (stream_ && stream_->closed() && !away_since_) away_since_ = clock_->now();
  if (away_since_) return {0, *away_since_};
  return {calls_ == 0 ? 1 : 2, active_at_};
}

// Has to come before end(), after which nothing is sent. The notice carries no number and is not
// kept, so it is never replayed.
void DoorPage::push_out() {
  MutexLock lock(mutex_);
  if (stream_ && !ended_) (void)stream_->send(ipc::json_text(Json{{"page", {{"id", id_}, {"ended", "tooManyPages"}}}}));
}

// The same seven commands that call_answered() has branches for; a command added to one belongs in
// the other.
bool DoorPage::tracks(std::string_view command) {
  static constexpr std::string_view kTracked[] = {"ai_send",
                                                  "shell_open",
                                                  "shell_close",
                                                  "perf_start",
                                                  "perf_stop",
                                                  "pattern_capture_start",
                                                  "pattern_capture_stop"};
  return std::find(std::begin(kTracked), std::end(kTracked), command) != std::end(kTracked);
}

// A turn is recorded before its answer, as it runs until then. A new chat has no chatId yet, so
// its entry stays empty until deliver() reads the id from a message.
void DoorPage::call_started(std::string_view command, const Json& args) {
  if (command != "ai_send") return;
  auto channel = channel_arg(args, "onEvent");
  if (!channel) return;
  MutexLock lock(mutex_);
  work_.turns[*channel] = text_arg(args, "chatId");
}

// A null result records nothing as started, but the stop commands and the end of a turn clear
// their entries whatever the result.
void DoorPage::call_answered(std::string_view command, const Json& args, const Json* result) {
  auto conn_id = text_arg(args, "connId");
  MutexLock lock(mutex_);
  if (command == "ai_send") {
    if (auto channel = channel_arg(args, "onEvent")) work_.turns.erase(*channel);
  } else if (command == "shell_open") {
    if (result != nullptr && result->is_string()) work_.shells.insert(result->get<std::string>());
  } else if (command == "shell_close") {
    if (auto id = text_arg(args, "id")) work_.shells.erase(*id);
  } else if (!conn_id) {
    // The branches below dereference conn_id; those above do without it.
    return;
  } else if (command == "perf_start") {
    if (result != nullptr) work_.monitors.insert(*conn_id);
  } else if (command == "perf_stop") {
    // Stopping the monitor drops the connection's capture from the record as well.
    work_.monitors.erase(*conn_id);
    work_.captures.erase(*conn_id);
  } else if (command == "pattern_capture_start") {
    if (result != nullptr) work_.captures.insert(*conn_id);
  } else if (command == "pattern_capture_stop") {
    work_.captures.erase(*conn_id);
  }
}

// Returns a copy, so finish() can go through it without holding the page's lock.
DoorPage::Work DoorPage::work() {
  MutexLock lock(mutex_);
  return work_;
}

// ---- DoorPages ----

DoorPages::DoorPages(Options options, ipc::EventSink& events, Run run)
    : options_(std::move(options)), events_(events), run_(std::move(run)) {
  MutexLock lock(mutex_);
  (void)start_reaper();
}

// Called with mutex_ held. The constructor ignores a failure because open() tries again for each
// page.
bool DoorPages::start_reaper() {
  if (reaper_.joinable()) return true;
  auto started = OwnedThread::start("mg-door-pages", [this] { reap(); });
  if (started) reaper_ = std::move(*started);
  return started.has_value();
}

DoorPages::~DoorPages() { stop(); }

namespace {

bool same_key(std::string_view given, std::string_view expected) {
  // The lengths must match before sodium_memcmp, which reads the same number of bytes from both.
  // It takes equally long wherever the keys differ, and an empty expected key matches nothing.
  return given.size() == expected.size() && !expected.empty() &&
         sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

// Null with held set means the id belongs to a live page with another key; null without it means
// stopping, or no reaper thread. fresh is false only for a page that resumes.
std::shared_ptr<DoorPage> DoorPages::open(const std::string& id, std::string_view key,
                                          std::optional<std::uint64_t> last_seen, bool& fresh, bool& held) {
  std::vector<std::shared_ptr<DoorPage>> evicted;
  std::shared_ptr<DoorPage> page;
  fresh = false;
  held = false;
  {
    MutexLock lock(mutex_);
    // A page that nothing would end once its socket is gone is not made.
    if (stopping_ || !start_reaper()) return nullptr;
    if (auto it = pages_.find(id); it != pages_.end() && !it->second->expired(options_.clock->now(), options_.grace)) {
      // Only the socket that holds the page's key may take it over.
      if (!same_key(key, it->second->key())) {
        held = true;
        return nullptr;
      }
      if (it->second->can_resume(last_seen)) return it->second;
      // The key is right but messages it missed are gone, so the page is replaced by a new one
      // under the same id.
      evicted.push_back(it->second);
      pages_.erase(it);
    } else if (it != pages_.end()) {
      evicted.push_back(it->second);
      pages_.erase(it);
    }
    if (pages_.size() >= options_.max_pages) {
      // Room is made by the page that gives way most readily.
      std::shared_ptr<DoorPage> first;
      std::optional<DoorPage::Standing> first_standing;
      for (const auto& [name, candidate] : pages_) {
        // With A at rank 2 since 10, B at rank 1 since 50 and C at rank 1 since 40, B displaces A,
        // then C displaces B and is evicted.
        auto standing = candidate->standing();
        if (!first_standing || standing.rank < first_standing->rank ||
            (standing.rank == first_standing->rank && standing.since < first_standing->since)) {
          first_standing = standing;
          first = candidate;
        }
      }
      if (first) {
        if (first_standing->rank > 0) first->push_out();
        pages_.erase(first->id());
        evicted.push_back(first);
      }
    }
    // A page's key: 256 random bits, as the door's token.
    page = std::make_shared<DoorPage>(id, options_.clock, make_token());
    pages_.emplace(id, page);
    fresh = true;
  }
  // Outside the block above, because finish() locks mutex_ itself.
  finish(evicted);
  return page;
}

// The page may end while the caller holds it; the shared pointer keeps only the object alive.
std::shared_ptr<DoorPage> DoorPages::find(std::string_view id) {
  MutexLock lock(mutex_);
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second;
}

void DoorPages::stop() {
  std::map<std::string, std::shared_ptr<DoorPage>, std::less<>> all;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    // Set before the reaper is taken, so that open() cannot start another one afterwards.
    stopping_ = true;
    all.swap(pages_);
  }
  stop_.cancel();
  OwnedThread reaper;
  {
    MutexLock lock(mutex_);
    // Moved out under the lock but joined without it: reap() takes mutex_ and could otherwise
    // never finish.
    reaper = std::move(reaper_);
  }
  reaper.join();
  // Pages are ended without finish(), so no stop commands are run here.
  for (auto& [id, page] : all) {
    page->end();
    events_.forget(page.get());
  }
}

// A grace of 10000 ms gives a quarter of 2500, clamped to a check every 1000 ms; a grace of 100 ms
// gives one every 25.
void DoorPages::reap() {
  // Checked a few times per grace: a page ends between one and a little
  // more than one grace after its socket went.
  const auto every = std::clamp(options_.grace / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  while (options_.clock->sleep_for(every, stop_)) {
    MutexLock lock(mutex_);
    if (stopping_) return;
    std::vector<std::shared_ptr<DoorPage>> gone;
    auto now = options_.clock->now();
    for (auto it = pages_.begin(); it != pages_.end();) {
      if (it->second->expired(now, options_.grace)) {
        gone.push_back(it->second);
        it = pages_.erase(it);
      } else {
        ++it;
      }
    }
    if (gone.empty()) continue;
    lock.unlock();
    finish(gone);
  }
}

// Call without mutex_, and with the gone pages already out of pages_: one still there would count
// its own monitors as in use, and they would never be stopped.
void DoorPages::finish(const std::vector<std::shared_ptr<DoorPage>>& gone) {
  if (gone.empty()) return;
  // Monitors and captures belong to a connection, not to a page: one that
  // another live page has started too keeps running.
  std::set<std::string> monitors_in_use;
  std::set<std::string> captures_in_use;
  {
    MutexLock lock(mutex_);
    for (const auto& [id, page] : pages_) {
      auto work = page->work();
      monitors_in_use.insert(work.monitors.begin(), work.monitors.end());
      captures_in_use.insert(work.captures.begin(), work.captures.end());
    }
  }
  std::vector<PageCleanup> cleanups;
  for (const auto& page : gone) {
    // Ended first, so deliver() can no longer change the turns that are read below.
    page->end();
    events_.forget(page.get());
    auto work = page->work();
    for (const auto& [channel, chat] : work.turns) {
      // A turn whose chat was never named is passed over, as ai_stop is given the chat's id.
      if (chat) cleanups.push_back({"ai_stop", Json{{"chatId", *chat}}});
    }
    for (const auto& id : work.shells) cleanups.push_back({"shell_close", Json{{"id", id}}});
    for (const auto& conn : work.captures) {
      // The insert both tests and marks: if two gone pages share a connection, the first adds it
      // and queues the stop, and the second finds it there.
      if (captures_in_use.insert(conn).second) cleanups.push_back({"pattern_capture_stop", Json{{"connId", conn}}});
    }
    for (const auto& conn : work.monitors) {
      if (monitors_in_use.insert(conn).second) cleanups.push_back({"perf_stop", Json{{"connId", conn}}});
    }
  }
  // Run last, with no lock of the pages held, so a command may call back into them.
  for (auto& cleanup : cleanups) run_(std::move(cleanup));
}

}  // namespace mg::host
