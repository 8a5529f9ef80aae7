#include "ai/copilot_turn.hpp"

#include <chrono>

#include "ai/ai_state.hpp"
#include "ai/chat_store.hpp"
#include "ai/engine.hpp"
#include "ai/handlers.hpp"
#include "ai/text.hpp"
#include "ai/user_view.hpp"
#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "platform/env.hpp"

namespace mg::ai {
namespace {

using agent::Message;

// Answer text that arrives within this time goes to the page as one "text"
// event: a fast provider sends thousands of small pieces a second, and each
// event costs the page more than its text.
constexpr std::chrono::milliseconds kTextBatch{20};

// The per-turn host. Lock order: `assistant_text_` is always released
// before `chat_` is taken; nothing else is locked while `chat_` is held.
// `send_mutex_` may be held while `outgoing_` is taken, never the reverse.
class SharedHost : public AgentHost {
 public:
  SharedHost(ipc::AppHandle app, std::shared_ptr<const Clock> clock, std::shared_ptr<AiState> ai, std::string lang,
             ChatChannel channel, Stored chat, mg::Json view)
      : app_(std::move(app)),
        ai_(std::move(ai)),
        lang_(std::move(lang)),
        channel_(std::move(channel)),
        turn_view_(std::move(view)),
        chat_(std::move(chat)),
        clock_(std::move(clock)) {
    auto started = OwnedThread::start("mg-chat-text", [this] { flush_text_loop(); });
    // Without a thread of its own the text goes out piece by piece.
    batched_ = started.has_value();
    if (started) flusher_ = std::move(*started);
  }
  ~SharedHost() override { close(); }
  SharedHost(const SharedHost&) = delete;
  SharedHost& operator=(const SharedHost&) = delete;

  void emit_text_delta(std::string_view piece) override {
    assistant_text_.with([&](std::string& t) { t.append(piece); });
    bool starts_batch = false;
    {
      MutexLock lock(text_mutex_);
      starts_batch = outgoing_.empty();
      outgoing_.append(piece);
    }
    if (!batched_) {
      MutexLock order(send_mutex_);
      send_outgoing_text();
      return;
    }
    // The flusher sleeps until a batch starts; the pieces that join a batch
    // need no wake.
    if (starts_batch) text_wake_.notify_one();
  }

  // Ends the text batching; the text not yet sent goes out now.
  void close() {
    {
      MutexLock lock(text_mutex_);
      if (closing_) return;
      closing_ = true;
    }
    closed_.cancel();
    text_wake_.notify_one();
    flusher_.join();
    MutexLock order(send_mutex_);
    send_outgoing_text();
  }

  void flush_assistant_text() {
    std::string text = assistant_text_.with([](std::string& t) { return std::exchange(t, std::string()); });
    if (is_blank(text)) return;
    chat_.with([&](Stored& c) { c.items.emplace_back(AssistantItem{std::move(text)}); });
  }

  // The chat is saved with the run's history as it stands; the chat keeps
  // no copy of it until the turn ends (finish).
  void checkpoint_chat(std::span<const Message> messages) override {
    flush_assistant_text();
    (void)chat_.with([&](Stored& c) { return save_chat(ai_->chats_dir, c, messages, ai_->files, *clock_); });
  }

  Status save_running_chat() {
    return chat_.with([&](Stored& c) { return save_chat(ai_->chats_dir, c, ai_->files, *clock_); });
  }

  std::string system_prompt() override { return system_prompt_for_view(turn_view_, lang_); }

  ToolCallResult tool_call(ToolCall call, const CancelToken& cancel) override {
    flush_assistant_text();
    const auto& view = turn_view_;
    call.view = turn_view_;
    ToolItem item{call.id,
                  call.name,
                  tool_catalogue(app_)->summary(call.name, call.arguments, view),
                  ToolStatus::pending,
                  std::nullopt,
                  ToolSource::copilot};
    std::string chat_id = chat_.with([](const Stored& c) { return c.id; });
    return run_tool_call(
        app_, call, std::move(item), [this](const ToolItem& state) { tool_update(state); }, &channel_, chat_id, cancel);
  }

  // Publishes a tool item's state: the event, then the chat's items.
  void tool_update(const ToolItem& item) {
    send({ChatEventTool{item}});
    chat_.with([&](Stored& c) { replace_or_append(c.items, item); });
  }

  // The end of the turn: the history, and tool items left pending or
  // running become "denied".
  void finish(std::vector<Message> messages) {
    std::vector<ToolItem> denied;
    chat_.with([&](Stored& c) {
      c.messages = std::move(messages);
      for (auto& item : c.items) {
        if (auto* t = std::get_if<ToolItem>(&item);
            t != nullptr && (t->status == ToolStatus::pending || t->status == ToolStatus::running)) {
          t->status = ToolStatus::denied;
          denied.push_back(*t);
        }
      }
    });
    for (const auto& t : denied) send({ChatEventTool{t}});
  }

  std::string chat_id() const {
    return chat_.with([](const Stored& c) { return c.id; });
  }
  // Best effort: an event that cannot be delivered is dropped. The text
  // that came before the event goes first.
  void send(const ChatEvent& event) {
    MutexLock order(send_mutex_);
    send_outgoing_text();
    (void)channel_.send(event);
  }

 private:
  ipc::AppHandle app_;
  std::shared_ptr<AiState> ai_;
  std::string lang_;
  ChatChannel channel_;
  // The sending page's screen when the turn started: the prompt of every
  // request and every tool call of the turn see it.
  const mg::Json turn_view_;
  Guarded<Stored> chat_;
  Guarded<std::string> assistant_text_;
  // Every event of the turn is sent under this lock, so the batched text
  // keeps its place among the others.
  Mutex send_mutex_;
  Mutex text_mutex_;
  CondVar text_wake_;
  std::string outgoing_ MG_GUARDED_BY(text_mutex_);
  bool closing_ MG_GUARDED_BY(text_mutex_) = false;
  // The batches' time (the application Env's clock); `closed_` ends the
  // flusher's wait when the turn closes.
  const std::shared_ptr<const Clock> clock_;
  CancelToken closed_;
  bool batched_ = false;
  OwnedThread flusher_;

  void send_outgoing_text() MG_REQUIRES(send_mutex_) {
    std::string text;
    {
      MutexLock lock(text_mutex_);
      text = std::exchange(outgoing_, std::string());
    }
    if (!text.empty()) (void)channel_.send({ChatEventText{std::move(text)}});
  }

  void flush_text_loop() {
    MutexLock lock(text_mutex_);
    for (;;) {
      text_wake_.wait(text_mutex_, [&]() MG_REQUIRES(text_mutex_) { return closing_ || !outgoing_.empty(); });
      if (closing_) return;
      lock.unlock();
      // Closing sends what is left itself.
      if (!clock_->sleep_for(kTextBatch, closed_)) return;
      {
        MutexLock order(send_mutex_);
        send_outgoing_text();
      }
      lock.lock();
    }
  }
};

// The queue of the sends of `chat_id`, made when no send holds one.
std::shared_ptr<ChatQueue> chat_queue(AiState& ai, const std::string& chat_id) {
  return ai.chat_queues.with([&](auto& map) {
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = map[chat_id];
    auto queue = slot.lock();
    if (!queue) {
      queue = std::make_shared<ChatQueue>();
      slot = queue;
    }
    return queue;
  });
}

// A send's place in its chat's queue, given up when the send ends.
class QueuePlace {
 public:
  QueuePlace() = default;
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;
  ~QueuePlace() {
    if (queue_) queue_->done();
  }
  // Takes a place; false when too many sends already wait.
  bool take(std::shared_ptr<ChatQueue> queue) {
    auto ticket = queue->take();
    if (!ticket) return false;
    queue_ = std::move(queue);
    ticket_ = *ticket;
    return true;
  }
  void wait() const { queue_->wait_for(ticket_); }

 private:
  std::shared_ptr<ChatQueue> queue_;
  std::uint64_t ticket_ = 0;
};

}  // namespace

Result<std::string> ai_send(const ipc::AppHandle& app, std::optional<std::string> chat_id, std::string text,
                            const std::optional<std::string>& lang, const ChatChannel& channel,
                            const std::shared_ptr<ipc::Page>& page) {
  auto ai = app.state<AiState>();
  if (!ai) return fail(other_error("the AI state is not registered"));
  auto env = app.state<platform::Env>();
  if (!env) return fail(other_error("the environment is not registered"));
  note_page_used(*ai, page);
  // Phase 1: the chat with the user's message, saved before the model runs.
  Settings settings = settings_snapshot(*ai);
  TRY(check_key_available(app, settings.provider));
  // One writer per chat: the sends of a chat run one after the other, in
  // the order they arrived; a send stops the turn that runs when it comes.
  Stored chat;
  QueuePlace place;
  if (chat_id) {
    if (!place.take(chat_queue(*ai, *chat_id))) return fail("ai.chatBusy");
    ai_stop(*ai, *chat_id);
    place.wait();
    chat = TRY(load_chat(ai->chats_dir, *chat_id, ai->files));
  } else {
    chat = new_chat(text, chat_context(page_view_snapshot(*ai, page.get())), *env->clock);
    (void)place.take(chat_queue(*ai, chat.id));
    place.wait();
  }
  chat.items.emplace_back(UserItem{text});
  TRY(save_chat(ai->chats_dir, chat, ai->files, *env->clock));
  // A new chat is announced only once it exists on disk: a page told of a
  // chat whose first save failed would keep sending to an id nobody knows.
  if (!chat_id) (void)channel.send({ChatEventChat{chat.id, chat.title}});

  // Phase 2: the run.
  std::vector<Message> history = std::exchange(chat.messages, {});
  std::string id = chat.id;
  auto stop = std::make_shared<StopSignal>();
  std::shared_ptr<StopSignal> replaced;
  ai->running.with([&](auto& map) {
    auto& entry = map[id];
    replaced = std::exchange(entry.stop, stop);
  });
  replaced.reset();
  auto host = std::make_shared<SharedHost>(app, env->clock, ai, lang.value_or("pt"), channel, std::move(chat),
                                           page_view_snapshot(*ai, page.get()));
  ResolvedProvider provider = resolve_provider(app, settings_snapshot(*ai), std::nullopt);
  TurnResult result =
      run_turn(host, provider, std::move(history), std::move(text), *stop, tool_catalogue(app)->definitions());

  // Phase 3: the end.
  ai->running.with([&](auto& map) {
    if (auto it = map.find(id); it != map.end() && it->second.stop == stop) map.erase(it);
  });
  host->close();
  host->flush_assistant_text();
  host->finish(std::move(result.messages));
  auto saved = host->save_running_chat();
  if (!saved) return fail(saved.error());
  if (result.error) host->send({ChatEventError{*result.error}});
  host->send({ChatEventDone{}});
  return id;
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<std::string> send_command(ipc::Invocation& in, SendArgs args) {
  const ChatChannel channel = *args.on_event;
  auto id = ai_send(in.app(), std::move(args.chat_id), std::move(args.text), args.lang, channel, in.page());
  channel.end();
  return id;
}

}  // namespace mg::ai
