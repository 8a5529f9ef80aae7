#pragma once
// AiState: the managed state of the copilot ("ai"). Created once at start-up
// by load_ai_state and registered by the setup hook; alive until the process
// ends.
//
// Independent guards, each held only to copy, replace, insert or remove
// one value — never across a wait, a file write or an event emit, and never
// two at once. The vault's lock is never taken while one of them is held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/json.hpp"

#include "ai/settings.hpp"
#include "ai/stop_signal.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/guarded.hpp"
#include "core/mutex.hpp"
#include "core/name_table.hpp"
#include "core/oneshot.hpp"
#include "core/secure_memory.hpp"
#include "core/timer_queue.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/page.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::ai {

// The one answer to an approval request: yes or no. Move-only; send()
// consumes it. Dropped unanswered it answers no, so a request that nobody
// can answer any more ends as a refusal.
class ApprovalReply {
 public:
  explicit ApprovalReply(std::move_only_function<void(bool)> answer) : answer_(std::move(answer)) {}
  ApprovalReply(ApprovalReply&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
  ApprovalReply& operator=(ApprovalReply&& other) noexcept {
    if (this != &other) {
      refuse();
      answer_ = std::exchange(other.answer_, nullptr);
    }
    return *this;
  }
  ApprovalReply(const ApprovalReply&) = delete;
  ApprovalReply& operator=(const ApprovalReply&) = delete;
  ~ApprovalReply() { refuse(); }

  // Answers; false when already answered.
  bool send(bool approved) && {
    auto answer = std::exchange(answer_, nullptr);
    if (!answer) return false;
    answer(approved);
    return true;
  }

 private:
  void refuse() {
    if (auto answer = std::exchange(answer_, nullptr)) answer(false);
  }
  std::move_only_function<void(bool)> answer_;
};

// A tool call waiting for the user's consent.
struct PendingApproval {
  // The chat whose turn made the call; none for calls of the MCP endpoint.
  std::optional<std::string> chat;
  ApprovalReply reply;
};

// The queue of the sends of one chat: each send takes a ticket and writes the
// chat only while its ticket is served, so a chat file has one writer at a
// time and the sends run in the order they arrived.
class ChatQueue {
 public:
  // A send waiting for more than this many others is refused.
  static constexpr std::uint64_t kMaxWaiting = 8;

  // A ticket, or none when too many sends already wait.
  std::optional<std::uint64_t> take() {
    MutexLock lock(mutex_);
    if (next_ - serving_ > kMaxWaiting) return std::nullopt;
    return next_++;
  }
  void wait_for(std::uint64_t ticket) {
    MutexLock lock(mutex_);
    cv_.wait(mutex_, [&]() MG_REQUIRES(mutex_) { return serving_ == ticket; });
  }
  void done() {
    {
      MutexLock lock(mutex_);
      ++serving_;
    }
    cv_.notify_all();
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::uint64_t next_ MG_GUARDED_BY(mutex_) = 0;
  std::uint64_t serving_ MG_GUARDED_BY(mutex_) = 0;
};

// The screens the interface reports (`ai_set_view`), one per page: pages
// side by side each see their own. Keyed by the page's identity (none: calls
// made without a page); an entry whose page has gone is dropped.
struct PageViews {
  struct Entry {
    std::weak_ptr<ipc::Page> page;
    mg::Json view;
    // When the user last used the page (0: never), on `clock`.
    std::uint64_t used = 0;
  };
  std::unordered_map<const ipc::Page*, Entry> pages;
  std::uint64_t clock = 0;
};

// A running copilot turn, as the running-turn map keeps it.
struct RunningTurn {
  std::shared_ptr<StopSignal> stop;
};

// The MCP endpoint's state; written by the MCP subsystem.
struct McpState {
  // The running server's handle; present means running.
  std::shared_ptr<void> server;
  // The last start's or serving's failure.
  std::optional<AppError> error;
  std::uint64_t generation = 0;
};

struct AiState {
  explicit AiState(FileOps& file_ops) : files(file_ops) {}

  // The file calls of the settings and the chats: the Env's.
  FileOps& files;
  std::filesystem::path settings_path;
  std::filesystem::path chats_dir;
  Guarded<Settings> settings;
  // Request id -> pending approval.
  Guarded<NameMap<PendingApproval>> approvals;
  // Chat id -> the turn running in that chat.
  Guarded<NameMap<RunningTurn>> running;
  // Chat id -> the queue of its sends; an entry lives while a send holds it.
  Guarded<NameMap<std::weak_ptr<ChatQueue>>> chat_queues;
  // Serialises the writes of the settings file; the settings themselves are
  // copied under `settings` inside it, so the last write holds the last state.
  std::mutex settings_file;
  // The screen of each page.
  Guarded<PageViews> views;
  Guarded<McpState> mcp;
  // The one timer of every approval wait, made with the first wait on the
  // Env's clock. Declared after `approvals`, so it is destroyed first: its
  // thread has ended before the map it withdraws requests from goes.
  Guarded<std::shared_ptr<TimerQueue>> approval_timer;
  // Starts or stops the MCP endpoint after its switch or port changed; set
  // by the MCP subsystem at start-up. Left empty, nothing is started.
  std::function<void(const ipc::AppHandle&)> start_mcp_server;
};

// The largest settings file that is read; a larger one counts as invalid.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// Reads "ai-settings.json" in `data_dir` (defaults when it is missing,
// invalid, larger than the limit or not a regular file) and writes the
// settings back at once, ignoring a failed write. The settings and the chats
// are read and written through `files` (the Env's).
std::shared_ptr<AiState> load_ai_state(const std::filesystem::path& data_dir, FileOps& files);
// Writes the current settings, one writer at a time, each through a
// temporary file of its own. Error: "other" with the system's text.
Status save_settings(AiState& ai);
Settings settings_snapshot(const AiState& ai);

// The vault secret of a provider (anthropic or openai); none when the vault
// is locked or missing, holds no such key, or the app has no vault.
std::optional<SecretString> read_ai_key(const ipc::AppHandle& app, ProviderKind provider);

// The MCP endpoint's state.
struct McpStatus {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string token;
  bool running = false;
  std::optional<AppError> error;  // the last failure, null when none
};
// {enabled, port, token, running, error}.
const ipc::ReplySpec<McpStatus>& reply_spec(std::type_identity<McpStatus>);
McpStatus json_sample(std::type_identity<McpStatus>);

// The settings as the interface shows them: whether a key is stored, never
// the key.
struct SettingsView {
  ProviderKind provider = ProviderKind::anthropic;
  Models models;
  std::string openai_base_url;
  std::string ollama_base_url;
  ApprovalMode approval = ApprovalMode::ask;
  bool anthropic_key_saved = false;
  bool openai_key_saved = false;
  McpStatus mcp;
};
// {provider, models, openaiBaseUrl, ollamaBaseUrl, approval, keysSaved, mcp}.
const ipc::ReplySpec<SettingsView>& reply_spec(std::type_identity<SettingsView>);
SettingsView json_sample(std::type_identity<SettingsView>);
using ipc::replies::to_json;

// {enabled, port, token, running, error}.
McpStatus mcp_status_view(const AiState& ai);
mg::Json mcp_status(const AiState& ai);
// {provider, models, openaiBaseUrl, ollamaBaseUrl, approval, keysSaved, mcp}.
SettingsView settings_view(const ipc::AppHandle& app, const AiState& ai);

// Command bodies.
Result<SettingsView> ai_save_settings(const ipc::AppHandle& app, AiState& ai, const SettingsInput& input);
Result<SettingsView> ai_regenerate_mcp_token(const ipc::AppHandle& app, AiState& ai);
Result<SettingsView> ai_set_key(const ipc::AppHandle& app, AiState& ai, ProviderKind provider,
                                std::optional<SecretString> key);

}  // namespace mg::ai
