#include "host/start_failure.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace mg::host {
namespace {

// The language comes from the locale's name, English where the program has
// no texts for it.
TEST(StartFailure, TheLanguageOfTheLocaleOrEnglish) {
  struct Row {
    const char* locale;
    const char* language;
  };
  for (const Row row : {Row{"pt_BR.UTF-8", "pt"}, Row{"pt", "pt"}, Row{"es_ES.UTF-8@euro", "es"},
                        Row{"zh_CN.GB18030", "zh"}, Row{"en_GB.UTF-8", "en"}, Row{"de_DE.UTF-8", "en"},
                        Row{"C.UTF-8", "en"}, Row{"POSIX", "en"}, Row{"", "en"}, Row{"ptx_BR", "en"}}) {
    EXPECT_EQ(start_language_of(row.locale), row.language) << row.locale;
  }
}

// Each failure has its line in each language, the error's own text kept
// as it is after it.
TEST(StartFailure, EveryFailureSaysWhyInEachLanguage) {
  const StartFailure failures[] = {StartFailure::no_thread, StartFailure::context, StartFailure::setup,
                                   StartFailure::host, StartFailure::display};
  struct Row {
    const char* language;
    const char* lead;
  };
  for (const Row row : {Row{"en", "Mossgate could not start: "}, Row{"pt", "O Mossgate não pôde iniciar: "},
                        Row{"es", "Mossgate no pudo iniciarse: "}, Row{"zh", "Mossgate 无法启动："}}) {
    std::set<std::string> lines;
    for (StartFailure failure : failures) {
      const std::string line = start_failure_text(failure, "io: cannot listen on 127.0.0.1:80", row.language);
      EXPECT_TRUE(line.starts_with(row.lead)) << line;
      EXPECT_TRUE(line.ends_with(" (io: cannot listen on 127.0.0.1:80)")) << line;
      lines.insert(line);
    }
    EXPECT_EQ(lines.size(), std::size(failures)) << row.language;
  }
  EXPECT_EQ(start_failure_text(StartFailure::display, "", "en"),
            "Mossgate could not start: no display could be opened");
  EXPECT_EQ(kStartFailedStatus, 101);
}

}  // namespace
}  // namespace mg::host
