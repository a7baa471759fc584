#include "launcher/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/app_identity.h"
#include "payload/attached_data_writer.h"

namespace {

using identity::IdentityString;

// An executable packed before the options string ends its section right after the unpack folder;
// the Linux room leaves zeros behind the strings.
TEST(IdentityOptions, AreReadOnlyWithinTheSection) {
  using namespace std::string_view_literals;
  struct Case {
    std::u16string_view section;
    const char16_t* want;  // null: no options string
  };
  const Case cases[] = {
      {u"Co\0Pr\0" u"1.0.0.0\0\0\0"sv, nullptr},
      {u"Co\0Pr\0" u"1.0.0.0\0\0\0\0"sv, u""},
      {u"Co\0Pr\0" u"1.0.0.0\0\0{TEMP}\\x\0no-progress\0"sv, u"no-progress"},
      {u"Co\0Pr\0" u"1.0.0.0\0\0\0no-progress"sv, nullptr},
      {u"Co\0Pr\0" u"1.0.0.0\0\0\0no-progress\0\0\0\0"sv, u"no-progress"},
  };
  for (const Case& c : cases) {
    const char16_t* found = identity::identity_string_in(c.section, IdentityString::options);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.section.size();
    } else {
      ASSERT_NE(found, nullptr) << c.section.size();
      EXPECT_EQ(std::u16string(found), std::u16string(c.want));
    }
  }
  EXPECT_EQ(std::u16string(identity::identity_string_in(u"Co\0Pr\0"sv, IdentityString::product)), u"Pr");
}

TEST(IdentityOptions, AreWholeWordsBetweenSpaces) {
  struct Case {
    std::u16string_view options;
    bool has_no_progress;
  };
  const Case cases[] = {{u"", false}, {u"no-progress", true}, {u"other no-progress", true}, {u"no-progress other", true},
                        {u"no-progressive", false}, {u"no", false}, {u"x no-progres", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(identity::has_option(c.options, identity::no_progress_option), c.has_no_progress) << c.options.size();
  }
}

TEST(TerminalProgressLine, ShowsWholePercentsUpTo100) {
  struct Case {
    std::uint32_t permille;
    const char* want;
  };
  const Case cases[] = {{0, "\rUnpacking... 0%"}, {9, "\rUnpacking... 0%"}, {425, "\rUnpacking... 42%"}, {1000, "\rUnpacking... 100%"},
                        {1200, "\rUnpacking... 100%"}};
  for (const Case& c : cases) EXPECT_EQ(launcher::terminal_progress_line(c.permille), c.want);
}

class UnpackProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    payload::AttachedDataOptions options;
    options.level = 1;
    block_ = payload::build_attached_data({{u"main.dll", std::string(3000, 'm'), {}}, {u"data.bin", std::string(1000, 'd'), {}}},
                                          options);
  }
  payload::AttachedData data() const { return {block_.data(), block_.size()}; }

  std::vector<std::uint8_t> block_;
  payload::UnpackResult result_;
};

// A short unpack shows nothing at all: the line never appears, so nothing needs erasing.
TEST_F(UnpackProgressTest, AnUnpackEndedBeforeTheDelayWritesNothing) {
  for (const launcher::ProgressIndicator indicator : {launcher::ProgressIndicator::none, launcher::ProgressIndicator::terminal_line}) {
    testing::internal::CaptureStderr();
    launcher::UnpackProgress progress;
    progress.start(indicator, data(), result_, nullptr, nullptr);
    progress.end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Past the delay, the line shows the bytes written against the table's total, and is erased
// when the unpack ends, the cursor back at the start of the line.
TEST_F(UnpackProgressTest, ALongerUnpackShowsItsShareAndErasesTheLine) {
  result_.bytes_written = 1000;
  testing::internal::CaptureStderr();
  launcher::UnpackProgress progress;
  progress.start(launcher::ProgressIndicator::terminal_line, data(), result_, nullptr, nullptr);
  os::sleep_milliseconds(identity::progress_delay_milliseconds + 700);
  progress.end();
  const std::string line = "\rUnpacking... 25%";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\r" + std::string(line.size() - 1, ' ') + "\r");
}

}  // namespace
