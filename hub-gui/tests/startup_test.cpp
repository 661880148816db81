// Start-up: the API base from the environment, the log set-up through
// init_logging (filter, colour, toolkit records), and the configuration
// thread's stack.

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/common/log.hpp"
#include "zentarix/testing/stderr_capture.hpp"
#include "zentarix/hub/app_config.hpp"
#include "zentarix/hub/startup.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::hub {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zentarix::testing::ScopedEnv;

using zentarix::testing::StderrCapture;

// Splits on '\n' without keeping the separators. A final newline adds no empty element, because
// the loop stops once start reaches the end; for example "a\nb\n" gives {"a","b"}. Text with no
// newline gives one element, and empty text gives none. When find returns npos, substr takes the
// rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- API base --------------------------------------------------------------

struct ApiBaseCase {
  const char* name;
  std::optional<std::string> value;  // none: unset
  // A missing value stands for default_api_base() and is filled in through value_or when compared.
  std::optional<std::string> expected;  // none: the built-in default
};

TEST(ResolveApiBase, FollowsTheVariableAndStripsOnlyTrailingSlashes) {
  const std::vector<ApiBaseCase> cases = {
      {"unset", std::nullopt, std::nullopt},
      {"plain origin", "https://api.example.test", "https://api.example.test"},
      {"three trailing slashes", "https://x///", "https://x"},
      {"empty", "", ""},
      {"one slash", "/", ""},
      {"only slashes", "///", ""},
      {"inner slash stays", "https://x/v2/", "https://x/v2"},
      {"slash followed by text", "/a", "/a"},
      {"double slash in the middle", "https://x//y", "https://x//y"},
      {"spaces kept", "  https://x/  ", "  https://x/  "},
      {"trailing backslash kept", "https://x\\", "https://x\\"},
      {"slash before a backslash", "https://x/\\", "https://x/\\"},
      {"backslash before slashes", "https://x\\//", "https://x\\"},
      {"not a URL at all", "not a url", "not a url"},
      {"non-ASCII UTF-8", "https://b\xc3\xbc.example/", "https://b\xc3\xbc.example"},
      {"invalid UTF-8 byte", "https://x\xff/", std::nullopt},
      {"truncated UTF-8 sequence", "https://x/\xc3", std::nullopt},
  };
  // Read once before the loop, so each case compares against the same default.
  const std::string fallback(default_api_base());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes both through the environment (resolve_api_base) and straight through
    // api_base_from, so the two paths must agree on every input.
    ScopedEnv env("ZENTARIX_API_BASE", c.value);
    EXPECT_EQ(resolve_api_base(), c.expected.value_or(fallback));
    EXPECT_EQ(api_base_from(c.value), c.expected.value_or(fallback));
  }
}

TEST(ResolveApiBase, TheDefaultIsAnHttpsOriginWithoutTrailingSlash) {
  const std::string fallback(default_api_base());
  EXPECT_THAT(fallback, ::testing::StartsWith("https://"));
  // Asserted before back(), which would be undefined on an empty string.
  ASSERT_FALSE(fallback.empty());
  EXPECT_NE(fallback.back(), '/');
}

// ---- Logging ---------------------------------------------------------------

// Emits one event of each kind and returns the lines that reached stderr.
std::vector<std::string> lines_written_under(const std::optional<std::string>& filter) {
  // ZENTARIX_LOG and NO_COLOR must be set before init_logging, which reads them. NO_COLOR=1 keeps
  // escape codes out, so line endings compare as plain text. The capture starts after
  // init_logging, so only the six emits below are collected.
  ScopedEnv log_env("ZENTARIX_LOG", filter);
  ScopedEnv colour_env("NO_COLOR", "1");
  init_logging();
  StderrCapture capture;
  log::emit(log::Level::info, "zentarix_hub_gui", "hub info");
  log::emit(log::Level::debug, "zentarix_hub_gui", "hub debug");
  // Targets written as module paths with "::" are matched by prefix, as the "prefix of a module
  // path" case shows.
  log::emit(log::Level::info, "zentarix_installer_core::download", "core info");
  log::emit(log::Level::debug, "zentarix_installer_core::install", "core debug");
  log::emit(log::Level::info, "zentarix_shell::gtk", "shell info");
  log::emit(log::Level::error, "somewhere_else", "other error");
  return lines_of(capture.finish());
}

struct FilterCase {
  const char* name;
  std::optional<std::string> value;
  // Compared with EndsWith, so the start of each line is not checked. The level is padded to five
  // characters (" INFO", "DEBUG").
  std::vector<std::string> expected_endings;  // in emission order
};

// Under the default, only info from zentarix_hub_gui and zentarix_installer_core reaches stderr:
// the shell's info and even the error from somewhere_else are held back. An empty or comma-only
// value passes nothing. A value with one bad directive (level "loud"), or one that is not valid
// UTF-8, is dropped whole and the default applies. Empty pieces between commas are skipped.
TEST(InitLogging, ChoosesTheFilterFromTheVariable) {
  const std::vector<std::string> default_lines = {" INFO zentarix_hub_gui: hub info",
                                                  " INFO zentarix_installer_core::download: core info"};
  const std::vector<FilterCase> cases = {
      {"unset", std::nullopt, default_lines},
      {"empty", "", {}},
      {"commas only", ",,,", {}},
      {"one bad directive discards all", "zentarix_hub_gui=debug,zentarix_installer_core=loud",
       default_lines},
      {"not valid UTF-8", "zentarix_hub_gui=debug\xff", default_lines},
      {"one target at debug", "zentarix_hub_gui=debug",
       {" INFO zentarix_hub_gui: hub info", "DEBUG zentarix_hub_gui: hub debug"}},
      {"empty pieces dropped", ",zentarix_shell=info,,",
       {" INFO zentarix_shell::gtk: shell info"}},
      {"prefix of a module path", "zentarix_installer_core=debug",
       {" INFO zentarix_installer_core::download: core info",
        "DEBUG zentarix_installer_core::install: core debug"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = lines_written_under(c.value);
    // The size is asserted first so the index loop never reads past expected_endings; on failure
    // the lines actually written are printed.
    ASSERT_EQ(lines.size(), c.expected_endings.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], ::testing::EndsWith(c.expected_endings[i]));
    }
  }
}

// Colour is off only when NO_COLOR holds non-empty, valid UTF-8 text. Unset, empty and invalid
// values all keep it on. "\x1b[" is the start of an ANSI escape sequence.
TEST(InitLogging, ColourUnlessNoColorIsSetToText) {
  const struct {
    const char* name;
    std::optional<std::string> no_color;
    bool colour;
  } cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"text", "1", false},
      {"any text", "no", false},
      {"not valid UTF-8", "\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the default filter, a warn from zentarix_hub_gui passes, since that target is shown
    // from info up.
    ScopedEnv log_env("ZENTARIX_LOG", std::nullopt);
    ScopedEnv colour_env("NO_COLOR", c.no_color);
    init_logging();
    StderrCapture capture;
    log::emit(log::Level::warn, "zentarix_hub_gui", "careful");
    const std::string text = capture.finish();
    ASSERT_THAT(text, HasSubstr("careful"));
    if (c.colour) {
      EXPECT_THAT(text, HasSubstr("\x1b["));
    } else {
      // The negative check looks for the escape byte alone, so no escape sequence of any form may
      // appear.
      EXPECT_THAT(text, Not(HasSubstr("\x1b")));
    }
  }
}

// Records of the toolkit libraries (GLib's logging) reach the same sink,
// under the same filter, with their log domain as target.
TEST(InitLogging, ToolkitRecordsGoThroughTheSameFilter) {
  {
    ScopedEnv log_env("ZENTARIX_LOG", "Gtk=warn");
    ScopedEnv colour_env("NO_COLOR", "1");
    init_logging();
    StderrCapture capture;
    // g_log formats "%d" itself, so the sink receives "7" already filled in.
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a toolkit warning %d", 7);
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a toolkit message");
    g_log("GLib-GObject", G_LOG_LEVEL_WARNING, "another domain");
    const auto lines = lines_of(capture.finish());
    // Only the Gtk warning passes "Gtk=warn": the Gtk message ranks below warn, and GLib-GObject
    // is not named in the filter.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" WARN Gtk: a toolkit warning 7"));
  }
  {
    ScopedEnv log_env("ZENTARIX_LOG", "WebKit=debug");
    ScopedEnv colour_env("NO_COLOR", "1");
    init_logging();
    StderrCapture capture;
    g_log("WebKit", G_LOG_LEVEL_DEBUG, "verbose detail");
    g_log("WebKit", G_LOG_LEVEL_INFO, "some info");
    const auto lines = lines_of(capture.finish());
    // At "WebKit=debug" both records pass, in the order they were logged.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::EndsWith("DEBUG WebKit: verbose detail"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" INFO WebKit: some info"));
  }
}

TEST(InitLogging, ToolkitRecordsMoreVerboseThanTheFilterAreDroppedAtTheSource) {
  ScopedEnv log_env("ZENTARIX_LOG", std::nullopt);  // most verbose level: info
  init_logging();
  std::mutex mutex;
  std::vector<std::string> seen;
  // The hook sees events as they are handed to the sink, before the sink's filter decides, so it
  // shows what GLib forwards at all.
  log::set_capture_hook([&](const log::Event& event) {
    std::lock_guard guard(mutex);
    seen.push_back(event.target + ": " + event.message);
  });
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "dropped early");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "handed on");
  // The hook is cleared before checking, since its lambda refers to locals of this test.
  log::set_capture_hook({});
  // The warning is handed to the sink (whose filter then holds it back); the
  // debug record never gets that far.
  EXPECT_THAT(seen, ::testing::ElementsAre("Gtk: handed on"));

  // An empty filter passes nothing, so even a warning is not handed on. The new ScopedEnv
  // overrides the one from the first half while that one is still alive.
  ScopedEnv off("ZENTARIX_LOG", "");
  init_logging();
  seen.clear();
  log::set_capture_hook([&](const log::Event& event) {
    std::lock_guard guard(mutex);
    seen.push_back(event.message);
  });
  g_log("Gtk", G_LOG_LEVEL_WARNING, "nothing passes");
  log::set_capture_hook({});
  EXPECT_TRUE(seen.empty());
}

// ---- The configuration thread ------------------------------------------------

struct ThreadFacts {
  // Filled in on the configuration thread and read afterwards, which relies on
  // run_on_config_thread returning only after the body has run.
  std::size_t stack_bytes = 0;
  std::string name;
  pthread_t id{};
};

// 8388608 bytes is 8 × 1024 × 1024, that is 8 MiB.
TEST(ConfigThread, RunsTheBodyOnItsOwnThreadWith8MiBOfStack) {
  ThreadFacts facts;
  const auto ran = run_on_config_thread([&facts] {
    pthread_attr_t attributes;
    // pthread_getattr_np reports the attributes of the running thread; the attributes it fills
    // must be released with pthread_attr_destroy.
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
    ASSERT_EQ(::pthread_attr_getstacksize(&attributes, &facts.stack_bytes), 0);
    ::pthread_attr_destroy(&attributes);
    // Sixteen bytes, the terminator included, is the Linux limit for a thread name.
    char name[16] = {};
    ASSERT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof name), 0);
    facts.name = name;
    facts.id = ::pthread_self();
  });
  // full_text is only evaluated when the assertion fails and the result holds an error.
  ASSERT_TRUE(ran.has_value()) << ran.error().full_text();
  EXPECT_EQ(facts.stack_bytes, 8388608u);
  EXPECT_EQ(facts.name, kConfigThreadName);
  // pthread_equal returns non-zero for the same thread, so this checks that the body did not run
  // on the caller's thread.
  EXPECT_FALSE(::pthread_equal(facts.id, ::pthread_self()));
}

TEST(ConfigThread, HandsTheBuiltConfigurationBackToTheWaitingCaller) {
  std::optional<shell::GeneratedAppConfig> config;
  shell::AssetTable assets;
  // The empty asset table is moved into the builder, and the built configuration comes back
  // through the captured optional.
  const auto ran = run_on_config_thread(
      [&] { config.emplace(run_config_builder_thread(std::move(assets))); });
  ASSERT_TRUE(ran.has_value()) << ran.error().full_text();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->settings.product_name, "Zentarix Hub");
  ASSERT_EQ(config->settings.windows.size(), 1u);
  EXPECT_EQ(config->settings.windows[0].label, "main");
  EXPECT_EQ(config->settings.dev_url.port, 1420);
  // An empty asset table yields no files and no CSP hashes of either kind.
  EXPECT_TRUE(config->assets.files.empty());
  EXPECT_TRUE(config->assets.global_csp_hashes.empty());
  EXPECT_TRUE(config->assets.page_csp_hashes.empty());
}

}  // namespace
}  // namespace zentarix::hub
