/*
 * Builds the one line a failed start prints and returns the exit status that goes with it. The
 * locale variables are reduced to a language code, the code selects a row of a constant table, and
 * the failure's number selects the reason in that row. Unknown languages end in English at both
 * steps, so a text is found for whatever language is passed.
 */
#include "host/start_failure.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace mg::host {
namespace {

struct Texts {
  std::string_view language;
  std::string_view lead;
  // By StartFailure.
  std::array<std::string_view, 5> reasons;
};

// English stays first because texts_of falls back to the front row. Each row lists its reasons in
// the order of the StartFailure values, since they are picked by number.
constexpr std::array<Texts, 4> kTexts{{
    {"en",
     "Mossgate could not start: ",
     {"the system refused a thread", "its context could not be built", "its data could not be set up",
      "the loopback host could not start", "no display could be opened"}},
    {"pt",
     "O Mossgate não pôde iniciar: ",
     {"o sistema recusou uma thread", "seu contexto não pôde ser construído", "seus dados não puderam ser preparados",
      "o servidor local não pôde iniciar", "nenhuma tela pôde ser aberta"}},
    {"es",
     "Mossgate no pudo iniciarse: ",
     {"el sistema rechazó un hilo", "no se pudo construir su contexto", "no se pudieron preparar sus datos",
      "el servidor local no pudo iniciarse", "no se pudo abrir ninguna pantalla"}},
    {"zh",
     "Mossgate 无法启动：",
     {"系统拒绝创建线程", "无法构建其上下文", "无法准备其数据", "本地主机无法启动", "无法打开显示"}},
}};

const Texts& texts_of(std::string_view language) {
  for (const auto& texts : kTexts) {
    if (texts.language == language) return texts;
  }
  return kTexts.front();
}

}  // namespace

std::string start_language_of(std::string_view locale) {
  // "pt_BR.UTF-8", "es", "zh_CN.GB18030@euro": the language is what comes
  // before the first "_", "." or "@".
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  // "pt_BR.UTF-8" is cut to "pt" and matches; "C" has no separator, stays whole, matches no row
  // and gives "en".
  for (const auto& texts : kTexts) {
    if (texts.language == language) return std::string(language);
  }
  return "en";
}

std::string start_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides alone: LC_ALL=C with LANG=pt_BR.UTF-8 gives "en".
    if (value != nullptr && *value != '\0') return start_language_of(value);
  }
  return "en";
}

std::string start_failure_text(StartFailure failure, std::string_view detail, std::string_view language) {
  const Texts& texts = texts_of(language);
  std::string line(texts.lead);
  line += texts.reasons[static_cast<std::size_t>(failure)];
  if (!detail.empty()) {
    line += " (";
    line += detail;
    line += ")";
  }
  return line;
}

int report_start_failure(StartFailure failure, std::string_view detail) {
  std::fprintf(stderr, "%s\n", start_failure_text(failure, detail, start_language()).c_str());
  return kStartFailedStatus;
}

}  // namespace mg::host
