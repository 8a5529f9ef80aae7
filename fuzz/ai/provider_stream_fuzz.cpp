// Fuzzes the provider stream readers: a model's answer is outside input, so
// any byte string, cut into chunks anywhere, must give a response or a fault
// from each of the three wire formats — never a crash, a hang, an exception
// or a sanitizer report — and what a response holds must survive the walks
// the agent makes of it (the depth bound, the history's JSON form).
//
// Input: byte 0 chooses the format (and an error status), byte 1 the chunk
// size; the rest is the answer's body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/agent/agent.hpp"
#include "ai/agent/message.hpp"
#include "ai/agent/provider.hpp"
#include "fake_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int format = data[0] % 3;
  const long status = (data[0] & 0x80) != 0 ? 500 : 200;
  const std::size_t chunk = std::max<std::size_t>(1, data[1]);
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  using namespace mg;
  agent::ClientOptions options;
  options.http = testing::ScriptedHttp::replying(status, std::string(body), chunk);
  options.base_url = "http://127.0.0.1:9";
  std::unique_ptr<agent::ModelClient> client;
  if (format == 0) client = agent::make_anthropic_client(std::move(options));
  if (format == 1) client = agent::make_openai_client(std::move(options), false);
  if (format == 2) client = agent::make_ollama_client(std::move(options));

  agent::ModelRequest request;
  request.model = "m";
  request.messages.push_back(agent::Message::user("hi"));
  std::size_t text = 0;
  auto response = client->complete(request, CancelToken(), [&](std::string_view piece) { text += piece.size(); });
  if (!response) return 0;
  for (auto& part : response->message.content) {
    if (part.kind == agent::Part::Kind::tool_call && agent::json_depth(part.arguments) > agent::kMaxArgumentDepth) {
      part.arguments = agent::Json::object();
    }
  }
  (void)agent::to_json(response->message).dump(-1, ' ', false, agent::Json::error_handler_t::replace);
  return 0;
}
