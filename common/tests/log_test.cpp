/*
 * Tests the logging module. parse_filter turns a comma-separated directive string into a Filter.
 * filter_from_env_value and colour_from_env_value derive settings from an optional environment
 * value. enabled and max_level query a Filter, and format_line renders one Event as a line.
 * install, emit and set_capture_hook drive a process-wide sink, so the fixture resets that shared
 * state after each test, and the before-install test runs in a child process. Output is checked by
 * capturing standard error, and one test has several threads emit at once to confirm no line is
 * torn or lost.
 */
#include "zentarix/common/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zentarix/testing/stderr_capture.hpp"

namespace zentarix::log {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

using zentarix::testing::StderrCapture;

// Splits on '\n' and drops the separator. A final newline adds no empty entry, so the count equals
// the number of emitted lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// For filters the test expects to be valid. A parse failure is recorded as a non-fatal failure,
// and an empty Filter is returned so the test can go on.
Filter parsed(std::string_view text) {
  auto filter = parse_filter(text);
  if (!filter) ADD_FAILURE() << "filter did not parse: " << text;
  return filter.value_or(Filter{});
}

// --- parsing ---------------------------------------------------------------

TEST(LogFilterParse, DirectiveForms) {
  struct Case {
    std::string_view text;
    std::string target;
    Level level;
    bool off;
  };
  // Level names ignore case, and spaces around target and level are trimmed. A bare level sets an
  // empty target that applies to every target. A bare target is stored with trace, so every level
  // passes.
  const Case cases[] = {
      {"zentarix_hub_gui=info", "zentarix_hub_gui", Level::info, false},
      {"a::b=TRACE", "a::b", Level::trace, false},
      {"a=Warn", "a", Level::warn, false},
      {"a=error", "a", Level::error, false},
      {"a=debug", "a", Level::debug, false},
      {"a=off", "a", Level::error, true},
      {"a=OFF", "a", Level::error, true},
      {"debug", "", Level::debug, false},   // bare level: every target
      {"Off", "", Level::error, true},
      {"shell_lib", "shell_lib", Level::trace, false},  // bare target: every level
      {" a = info ", "a", Level::info, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // SCOPED_TRACE adds the input text to any failure in this iteration.
    const auto filter = parse_filter(c.text);
    ASSERT_TRUE(filter.has_value());
    ASSERT_EQ(filter->directives.size(), 1u);
    const auto& d = filter->directives[0];
    EXPECT_EQ(d.target, c.target);
    EXPECT_EQ(d.off, c.off);
    // The level is not compared for off directives.
    if (!c.off) {
      EXPECT_EQ(d.level, c.level);
    }
  }
}

TEST(LogFilterParse, EmptyPiecesAreDropped) {
  // Leading, doubled and trailing commas give empty pieces, which are skipped; the remaining
  // directives keep their order.
  const auto filter = parse_filter(",a=info,,b=debug,");
  ASSERT_TRUE(filter.has_value());
  ASSERT_EQ(filter->directives.size(), 2u);
  EXPECT_EQ(filter->directives[0].target, "a");
  EXPECT_EQ(filter->directives[1].target, "b");
  EXPECT_EQ(filter->directives[1].level, Level::debug);

  // Pieces that are empty after trimming are skipped, so these inputs give a filter with no
  // directives rather than a parse error.
  for (std::string_view nothing : {"", ",", ",,,", " , "}) {
    const auto empty = parse_filter(nothing);
    ASSERT_TRUE(empty.has_value()) << nothing;
    EXPECT_TRUE(empty->directives.empty()) << nothing;
  }
}

TEST(LogFilterParse, OneBadPieceFailsTheWholeFilter) {
  // An empty target, an unknown or empty level, or a second '=' makes parse_filter return nothing,
  // even when the other pieces are valid.
  for (std::string_view text : {"=info", "x=loud", "a=b=c", "a=", "=", "a=info,=debug",
                                "zentarix_hub_gui=info,x=loud", "a=info,b=inf"}) {
    EXPECT_FALSE(parse_filter(text).has_value()) << text;
  }
}

// --- the filter from the environment value ---------------------------------

TEST(LogFilterFromEnv, FallsBackToTheDefaultAsAWhole) {
  // kDefaultFilter must parse to two directives; the loop below checks both are at info.
  const Filter default_filter = parsed(kDefaultFilter);
  ASSERT_EQ(default_filter.directives.size(), 2u);

  // Unset values, values that fail to parse, and values that are not valid UTF-8 must all produce
  // the default filter, never a partial parse.
  const std::optional<std::string> fallbacks[] = {
      std::nullopt,                                   // unset
      std::string("zentarix_hub_gui=trace,x=loud"),   // one bad directive
      std::string("a=b=c"),
      std::string("zentarix_hub_gui=trace\xff"),     // not valid UTF-8
      std::string("\xc0\xaf"),                        // overlong form
  };
  for (const auto& value : fallbacks) {
    // The first case passes nullopt to model an unset variable; the others model a set one.
    const Filter filter = filter_from_env_value(value);
    ASSERT_EQ(filter.directives.size(), 2u);
    EXPECT_EQ(filter.directives[0].target, "zentarix_hub_gui");
    EXPECT_EQ(filter.directives[0].level, Level::info);
    EXPECT_EQ(filter.directives[1].target, "zentarix_installer_core");
    EXPECT_EQ(filter.directives[1].level, Level::info);
    // The valid half of a rejected value must not leak through.
    EXPECT_FALSE(enabled(filter, Level::trace, "zentarix_hub_gui"));
  }
}

TEST(LogFilterFromEnv, EmptyOrOnlyCommasLetsNothingThrough) {
  // A set but empty value is not the same as an unset one. It parses to zero directives, so
  // nothing passes at any level and max_level has nothing to report.
  for (std::string value : {"", ",,,"}) {
    const Filter filter = filter_from_env_value(value);
    EXPECT_TRUE(filter.directives.empty());
    EXPECT_FALSE(enabled(filter, Level::error, "zentarix_hub_gui"));
    EXPECT_FALSE(max_level(filter).has_value());
  }
}

TEST(LogFilterFromEnv, ValidUtf8ValueIsUsed) {
  // Non-ASCII targets are accepted when the value is valid UTF-8. A directive also covers a longer
  // target that starts with it, such as "…::x".
  const Filter filter = filter_from_env_value(std::string("zentarix_hub_gui=debug,caf\xc3\xa9=warn"));
  ASSERT_EQ(filter.directives.size(), 2u);
  EXPECT_TRUE(enabled(filter, Level::debug, "zentarix_hub_gui"));
  EXPECT_TRUE(enabled(filter, Level::warn, "caf\xc3\xa9::x"));
}

// --- matching ----------------------------------------------------------------

TEST(LogFilterEnabled, DefaultFilter) {
  // The default filter has no catch-all directive. A target that matches neither prefix is dropped
  // at every level, and so is one shorter than both directive targets.
  const Filter filter = filter_from_env_value(std::nullopt);
  struct Case {
    Level level;
    std::string_view target;
    bool written;
  };
  const Case cases[] = {
      {Level::info, "zentarix_installer_core::download", true},
      {Level::warn, "zentarix_installer_core::install::windows", true},
      {Level::error, "zentarix_hub_gui", true},
      {Level::info, "zentarix_hub_gui", true},
      {Level::debug, "zentarix_hub_gui", false},
      {Level::trace, "zentarix_installer_core::uninstall", false},
      {Level::error, "zentarix_shell", false},  // no directive matches
      {Level::error, "zentarix", false},        // shorter than every directive
      {Level::error, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(filter, c.level, c.target), c.written)
        << level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilterEnabled, LevelThresholds) {
  // Levels order from error, the least verbose, to trace. An event passes when its level compares
  // less than or equal to the directive's threshold.
  const Level all[] = {Level::error, Level::warn, Level::info, Level::debug, Level::trace};
  for (const Level threshold : all) {
    // A single directive is built directly, without parsing, to isolate the threshold comparison.
    const Filter filter{{Directive{"t", threshold}}};
    for (const Level level : all) {
      EXPECT_EQ(enabled(filter, level, "t"), level <= threshold)
          << level_name(level) << " under " << level_name(threshold);
    }
  }
}

TEST(LogFilterEnabled, LongestMatchingTargetWins) {
  // Matching is by plain string prefix, not by '::' segment, so the target "zentarix" also covers
  // "zentarix_shell". When several directives match, the longest target wins regardless of order.
  // That is why install::windows=error overrides install=trace even though it is stricter.
  const Filter filter =
      parsed("zentarix_installer_core=warn,zentarix_installer_core::install=trace,"
             "zentarix_installer_core::install::windows=error,zentarix=off");
  EXPECT_FALSE(enabled(filter, Level::info, "zentarix_installer_core::download"));
  EXPECT_TRUE(enabled(filter, Level::warn, "zentarix_installer_core::download"));
  EXPECT_TRUE(enabled(filter, Level::trace, "zentarix_installer_core::install"));
  EXPECT_FALSE(enabled(filter, Level::warn, "zentarix_installer_core::install::windows"));
  EXPECT_TRUE(enabled(filter, Level::error, "zentarix_installer_core::install::windows"));
  EXPECT_FALSE(enabled(filter, Level::error, "zentarix_shell"));  // "zentarix" is off
}

TEST(LogFilterEnabled, BareLevelAndBareTargetAndOff) {
  // The bare level serves any target with no longer match. The off directive and the bare-target
  // directive replace it for their own prefixes.
  const Filter filter = parsed("warn,noisy=off,chatty");
  EXPECT_TRUE(enabled(filter, Level::warn, "anything"));
  EXPECT_FALSE(enabled(filter, Level::info, "anything"));
  EXPECT_FALSE(enabled(filter, Level::error, "noisy::part"));
  EXPECT_TRUE(enabled(filter, Level::trace, "chatty::part"));
}

TEST(LogFilterEnabled, LaterDirectiveForTheSameTargetWins) {
  // For identical targets the later directive replaces the earlier one, whichever level is more
  // verbose.
  EXPECT_TRUE(enabled(parsed("a=error,a=debug"), Level::debug, "a"));
  EXPECT_FALSE(enabled(parsed("a=debug,a=error"), Level::debug, "a"));
}

TEST(LogFilterMaxLevel, MostVerboseLevelThatCanPass) {
  // max_level is the most verbose threshold among the directives that are not off. A bare target
  // counts as trace, and a filter with only off directives gives nullopt.
  EXPECT_EQ(max_level(parsed(kDefaultFilter)), Level::info);
  EXPECT_EQ(max_level(parsed("a=warn,b=debug,c=error")), Level::debug);
  EXPECT_EQ(max_level(parsed("a=warn,chatty")), Level::trace);
  EXPECT_EQ(max_level(parsed("a=off")), std::nullopt);
}

TEST(LogColour, NoColorRule) {
  // Colour stays on unless the value is set, valid UTF-8 and non-empty. Any such content, even "0"
  // or a single space, turns colour off.
  EXPECT_TRUE(colour_from_env_value(std::nullopt));
  EXPECT_TRUE(colour_from_env_value(std::string("")));
  EXPECT_TRUE(colour_from_env_value(std::string("\xff")));  // not valid UTF-8
  EXPECT_FALSE(colour_from_env_value(std::string("1")));
  EXPECT_FALSE(colour_from_env_value(std::string("0")));
  EXPECT_FALSE(colour_from_env_value(std::string(" ")));
}

// --- line layout -------------------------------------------------------------

const auto kWhen = sys_days{std::chrono::year{2024} / 6 / 11} + 10h + 20min + 30s + 123456us;

// The fields cover a string with a space, unsigned and signed integers, a boolean, and a note
// holding a quote, a newline, a backslash and the escape byte 0x1b.
Event sample_event() {
  return Event{Level::info,
               "zentarix_installer_core::download",
               "download finished",
               {field("url", "https://host/a b"), field("bytes", std::uint64_t{42}),
                field("delta", std::int32_t{-7}), field("ok", true),
                field("note", std::string("say \"hi\"\n\\ \x1b"))}};
}

TEST(LogFormat, LineWithoutColour) {
  EXPECT_EQ(format_line(sample_event(), false, kWhen),
            "2024-06-11T10:20:30.123456Z  INFO zentarix_installer_core::download: "
            "download finished url=\"https://host/a b\" bytes=42 delta=-7 ok=true "
            "note=\"say \\\"hi\\\"\\n\\\\ \\u{1b}\"");
}

TEST(LogFormat, LineWithColour) {
  // With colour on, the level is wrapped in its colour code and a reset, and the target is dimmed.
  // The padding space stays outside the codes.
  EXPECT_EQ(format_line(sample_event(), true, kWhen),
            "2024-06-11T10:20:30.123456Z  \x1b[32mINFO\x1b[0m "
            "\x1b[2mzentarix_installer_core::download\x1b[0m: "
            "download finished url=\"https://host/a b\" bytes=42 delta=-7 ok=true "
            "note=\"say \\\"hi\\\"\\n\\\\ \\u{1b}\"");
}

TEST(LogFormat, EachLevelHasItsNameAndColour) {
  struct Case {
    Level level;
    std::string_view plain;
    std::string_view coloured;
  };
  const Case cases[] = {
      {Level::error, "ERROR", "\x1b[31mERROR\x1b[0m"}, {Level::warn, " WARN", " \x1b[33mWARN\x1b[0m"},
      {Level::info, " INFO", " \x1b[32mINFO\x1b[0m"},  {Level::debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {Level::trace, "TRACE", "\x1b[35mTRACE\x1b[0m"},
  };
  for (const auto& c : cases) {
    // With no fields, nothing follows the message, not even a space.
    const Event event{c.level, "t", "m", {}};
    // The prefix ends in one space; the plain level strings carry the padding for the four-letter
    // names.
    const std::string prefix = "2024-06-11T10:20:30.123456Z ";
    EXPECT_EQ(format_line(event, false, kWhen), prefix + std::string(c.plain) + " t: m");
    EXPECT_EQ(format_line(event, true, kWhen),
              prefix + std::string(c.coloured) + " \x1b[2mt\x1b[0m: m");
  }
}

TEST(LogFormat, MessageStaysOnOneLine) {
  // CR, LF and tab in the message are escaped so every event stays on one line. The message itself
  // is not quoted.
  const Event event{Level::warn, "t", "HTTP 500 /x: line one\r\nline two\ttab", {}};
  EXPECT_EQ(format_line(event, false, kWhen),
            "2024-06-11T10:20:30.123456Z  WARN t: HTTP 500 /x: line one\\r\\nline two\\ttab");
}

TEST(LogFormat, TimeStampIsUtcWithMicroseconds) {
  const Event event{Level::error, "t", "m", {}};
  // Whole seconds still show six digits; sub-microsecond parts are cut, not rounded.
  const auto midnight = sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s + 999999999ns;
  // 999999999ns is cut to .999999 rather than rounded up into the next second, day and year. The
  // cast gives format_line the system_clock time point type it takes.
  EXPECT_THAT(format_line(event, false, std::chrono::time_point_cast<std::chrono::system_clock::duration>(midnight)),
              ::testing::StartsWith("1999-12-31T23:59:59.999999Z "));
  EXPECT_THAT(format_line(event, false, sys_days{std::chrono::year{2030} / 1 / 2}),
              ::testing::StartsWith("2030-01-02T00:00:00.000000Z "));

  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z ERROR t: m$)");
  // With no time argument, format_line stamps the current time, so only the shape of the line is
  // checked.
  EXPECT_TRUE(std::regex_match(format_line(event, false), stamp));
}

// --- the sink ----------------------------------------------------------------

// Each sink test restores a clean state: no sink that writes, no hook.
class LogSinkTest : public ::testing::Test {
 protected:
  // Clearing the hook and installing an empty filter with colour off leaves a sink that writes
  // nothing, so later tests inherit no settings.
  void TearDown() override {
    set_capture_hook({});
    install(Filter{}, false);
  }
};

TEST(LogSinkBeforeInstall, NothingIsWritten) {
  // A fresh process is needed to see the state before any install().
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code. It exits 0 only if enabled said no before install,
  // the early event was dropped, and the later event was written.
  EXPECT_EXIT(
      {
        StderrCapture capture;
        emit(Level::error, "zentarix_hub_gui", "too early");
        const bool silent_before = !enabled(Level::error, "zentarix_hub_gui");
        install(parsed("zentarix_hub_gui=info"), false);
        emit(Level::error, "zentarix_hub_gui", "after install");
        const std::string text = capture.finish();
        const bool ok = silent_before && text.find("too early") == std::string::npos &&
                        text.find("ERROR zentarix_hub_gui: after install\n") != std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogSinkTest, WritesOnlyWhatTheFilterLetsThrough) {
  // Three events, one per filter outcome: passes, level too verbose for its target, and a target
  // with no matching directive.
  install(parsed(kDefaultFilter), false);
  StderrCapture capture;
  emit(Level::info, "zentarix_installer_core::download", "kept", {field("n", std::int64_t{1})});
  emit(Level::debug, "zentarix_installer_core::download", "dropped");
  emit(Level::error, "zentarix_shell", "dropped too");
  const auto lines = lines_of(capture.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" INFO zentarix_installer_core::download: kept n=1"));
  // enabled without a Filter argument queries the filter passed to install.
  EXPECT_TRUE(enabled(Level::info, "zentarix_hub_gui"));
  EXPECT_FALSE(enabled(Level::debug, "zentarix_hub_gui"));
}

TEST_F(LogSinkTest, ColourSettingReachesTheLines) {
  install(parsed("t=info"), true);
  StderrCapture capture;
  emit(Level::warn, "t", "m");
  // The colour flag from install reaches every line emitted afterwards.
  EXPECT_THAT(capture.finish(), ::testing::EndsWith(" \x1b[33mWARN\x1b[0m \x1b[2mt\x1b[0m: m\n"));
}

TEST_F(LogSinkTest, CaptureHookSeesEveryEventWhateverTheFilter) {
  // With a hook set, enabled reports true for any event, so emit builds it even though the empty
  // filter writes nothing to stderr.
  install(Filter{}, false);  // nothing passes
  std::vector<Event> seen;
  set_capture_hook([&](const Event& e) { seen.push_back(e); });
  EXPECT_TRUE(enabled(Level::trace, "anything"));

  StderrCapture capture;
  emit(Level::trace, "zentarix_installer_core::install", "copied", {field("path", "/x")});
  const std::string written = capture.finish();
  EXPECT_EQ(written, "");

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, Level::trace);
  EXPECT_EQ(seen[0].target, "zentarix_installer_core::install");
  EXPECT_EQ(seen[0].message, "copied");
  ASSERT_EQ(seen[0].fields.size(), 1u);
  EXPECT_EQ(seen[0].fields[0].name, "path");
  EXPECT_EQ(seen[0].fields[0].value, "/x");
  // quoted marks that this string field is to be written in quotes.
  EXPECT_TRUE(seen[0].fields[0].quoted);

  // Once the hook is cleared, only the empty filter applies, so the event is neither seen nor
  // written.
  set_capture_hook({});
  emit(Level::error, "x", "after reset");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(enabled(Level::error, "x"));
}

TEST_F(LogSinkTest, ConcurrentEmittersProduceWholeLines) {
  install(parsed("worker=info"), false);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  // Some lines exceed the pipe's atomic write size, where the kernel may
  // split a write; they must still come out whole.
  const std::string short_filler(100, 'x');
  const std::string long_filler(9000, 'y');

  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        // Every tenth line carries the 9000-byte filler, so each thread writes 30 long lines.
        const std::string& filler = n % 10 == 0 ? long_filler : short_filler;
        emit(Level::info, "worker", "tick",
             {field("thread", std::int32_t{t}), field("n", std::int32_t{n}), field("pad", filler)});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = capture.finish();

  const std::regex line_form(
      R"re(^\S+  INFO worker: tick thread=(\d+) n=(\d+) pad="(x{100}|y{9000})"$)re");
  // Keying by (thread, n) catches both lost and duplicated lines. With 8 threads × 300 lines, 2400
  // lines and 2400 distinct keys mean each pair appeared exactly once.
  std::map<std::pair<int, int>, int> count;
  const auto lines = lines_of(text);
  for (const auto& line : lines) {
    std::smatch m;
    // Only the first 200 characters are printed, so a torn long line does not flood the output.
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line.substr(0, 200);
    const int t = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    // The filler length must match the line's index, so halves of different lines cannot have been
    // spliced together.
    EXPECT_EQ(m[3].length(), n % 10 == 0 ? 9000 : 100);
    ++count[{t, n}];
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(count.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // The text must end in a newline, so the last line was not cut short.
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogSinkTest, TheSinkFollowsTheVariablesValues) {
  // The value "1" turns colour off, so the line has no escape codes. Debug passes only for the one
  // named target.
  install(filter_from_env_value("zentarix_hub_gui=debug"), colour_from_env_value("1"));
  StderrCapture capture;
  emit(Level::debug, "zentarix_hub_gui", "visible");
  emit(Level::debug, "zentarix_installer_core", "hidden");
  const auto lines = lines_of(capture.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" DEBUG zentarix_hub_gui: visible"));

  // Both unset: default filter, colour on.
  install(filter_from_env_value(std::nullopt), colour_from_env_value(std::nullopt));
  StderrCapture coloured;
  // The default filter passes info for this target and drops debug for the other, and the colour
  // codes show colour is on.
  emit(Level::info, "zentarix_installer_core", "hello");
  emit(Level::debug, "zentarix_hub_gui", "hidden");
  EXPECT_THAT(coloured.finish(),
              ::testing::EndsWith(" \x1b[32mINFO\x1b[0m \x1b[2mzentarix_installer_core\x1b[0m: hello\n"));
}

}  // namespace
}  // namespace zentarix::log
