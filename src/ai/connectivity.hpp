#pragma once
// The connectivity test of the settings screen (`ai_test`): one short
// request with the form's unsaved provider, model, address and key. Saves
// nothing and changes no state.

#include <optional>
#include <string>

#include "ai/settings.hpp"
#include "core/error.hpp"
#include "core/secure_memory.hpp"
#include "ipc/app_handle.hpp"

namespace mg::ai {

inline constexpr std::string_view kTestPreamble = "You are a connectivity test. Reply with the single word OK.";

// The model's answer, unchanged.
Result<std::string> ai_test(const ipc::AppHandle& app, const SettingsInput& form, std::optional<SecretString> api_key);

}  // namespace mg::ai
