// The tasks started at set-up: the one-time update check against a loopback
// HTTPS feed, and the heartbeat loop's rhythm with short waits against the
// vendor web-API double.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../shell/tests/update_feed_server.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/hub/api_client.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/shell/updater.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedKnownFolder;
using testing::TempDir;

constexpr const char* kEmail = "ann@example.test";

// The hub's own log events, from whichever thread emits them.
struct HubLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<log::Event> events;

  // Copies the events under the lock, so callers can inspect them while the hook keeps appending
  // from other threads.
  std::vector<log::Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits until an event with this message has arrived (bounded: a hang is a
  // failure, not a slow pass).
  bool wait_for_message(const std::string& message) {
    std::unique_lock lock(mutex);
    // The predicate is checked before the first wait and again on every notify, so a message that
    // has already arrived returns true at once. A false result means 20 s passed without it.
    return changed.wait_for(lock, 20s, [&] {
      for (const auto& e : events) {
        if (e.message == message) return true;
      }
      return false;
    });
  }
};

std::shared_ptr<HubLog> capture_hub_log() {
  auto hub_log = std::make_shared<HubLog>();
  // The hook keeps only events whose target is kHubLogTarget. It holds its own shared_ptr, so the
  // HubLog stays alive while the hook is installed, even after the caller drops its copy.
  log::set_capture_hook([hub_log](const log::Event& event) {
    if (event.target != kHubLogTarget) return;
    std::lock_guard lock(hub_log->mutex);
    hub_log->events.push_back(event);
    hub_log->changed.notify_all();
  });
  return hub_log;
}

// Returns the first field with this name, or nullopt when there is none, so tests can tell a
// missing field from an empty one.
std::optional<std::string> field_of(const log::Event& event, const std::string& name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

InstalledDb one_install() {
  InstalledDb installed;
  // The single entry's key equals its license_id, lic-1.
  installed.entries.emplace(
      "lic-1", InstalledEntry{.license_id = "lic-1",
                              .app_id = "a1",
                              .app_name = "One",
                              .publisher = "Pub",
                              .install_dir = "/apps/one",
                              .installed_at = parse_rfc3339("2024-03-01T10:00:00Z").value(),
                              .installed_version = "1.0.0"});
  return installed;
}

// ---- Update check at start ---------------------------------------------------------

void run_update_check(const shell::AppHandle& app) {
  // The promise is shared with the spawned coroutine, which fulfils it once startup_update_check
  // finishes. The 60 s bound turns a hang into a failure.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The coroutine takes app and done by value, so copies live in its frame and stay valid across
  // suspension.
  shell::spawn([](shell::AppHandle app, std::shared_ptr<std::promise<void>> done) -> shell::Task<void> {
    co_await startup_update_check(std::move(app));
    done->set_value();
  }(app, done));
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "the update check hung";
}

TEST(StartupUpdateCheck, LogsEachOutcomeOnce) {
  TempDir temp;
  testing::UpdateFeedServer feed(temp.path());
  // A port that was just free: nothing listens there.
  int closed_port = 0;
  {
    // The server is started and then destroyed at the end of the block, which leaves a port that
    // was just bound and now has no listener.
    testing::HttpServer probe;
    probe.start();
    closed_port = probe.port();
  }
  // Every config trusts the feed server's CA file, so only the endpoint list differs between
  // cases.
  const auto config = [&](std::vector<std::string> endpoints) {
    return shell::UpdaterConfig{.endpoints = std::move(endpoints),
                                .pubkey = testing::minisign_pubkey(),
                                .extra_ca_file = feed.ca_file(),
                                .current_version = "1.0.17",
                                .platform = "windows-x64"};
  };
  const shell::UpdaterConfig unusable = config({});
  // With no endpoints, build_updater fails. Its full error text is what the first case expects in
  // the logged error field, verbatim.
  const std::string unusable_error = shell::build_updater(unusable).error().full_text();

  struct Case {
    std::string name;
    shell::UpdaterConfig updater;
    int feed_status;
    std::string feed_body;
    log::Level level;
    std::string message;
    std::optional<std::string> error;    // the `error` field, when it is known exactly
    std::optional<std::string> version;  // the `version` field
  };
  // Each case expects exactly one hub event. Warnings carry a non-empty error field, the debug and
  // info outcomes carry none, and only the newer-release case carries a version.
  const std::vector<Case> cases = {
      {"no usable configuration", unusable, 204, "", log::Level::warn,
       "updater plugin init failed", unusable_error, std::nullopt},
      {"feed unreachable",
       config({"https://127.0.0.1:" + std::to_string(closed_port) + "/feed.json"}), 204, "",
       log::Level::warn, "updater check failed", std::nullopt, std::nullopt},
      {"feed unusable", config({feed.feed_url()}), 200, "not json", log::Level::warn,
       "updater check failed", std::nullopt, std::nullopt},
      {"newer release", config({feed.feed_url()}), 200, testing::feed_json("1.1.0"),
       log::Level::info, "update available — the updater will prompt the user", std::nullopt,
       "1.1.0"},
      {"same release", config({feed.feed_url()}), 200, testing::feed_json("1.0.17"),
       log::Level::debug, "no update available", std::nullopt, std::nullopt},
      {"nothing offered", config({feed.feed_url()}), 204, "", log::Level::debug,
       "no update available", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The feed's answer is set before the check runs. In these cases, 204 with an empty body
    // offers nothing, and 200 with feed_json offers that version.
    feed.answer(c.feed_status, c.feed_body);
    // A fresh state and driver for each case keep one case's updater from affecting the next.
    auto state = std::make_shared<AppState>(build_app_state("http://127.0.0.1:9", std::nullopt, {}));
    const auto driver = testing::make_command_driver(state, c.updater);
    auto hub_log = capture_hub_log();
    run_update_check(driver.app);
    // Clearing the hook before the assertions stops later events from reaching this case's log.
    log::set_capture_hook({});

    const auto events = hub_log->snapshot();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, c.level) << c.name;
    EXPECT_EQ(events[0].message, c.message) << c.name;
    const auto error = field_of(events[0], "error");
    if (c.level == log::Level::warn) {
      ASSERT_TRUE(error) << c.name;
      EXPECT_FALSE(error->empty()) << c.name;
      if (c.error) {
        EXPECT_EQ(*error, *c.error) << c.name;
      }
    } else {
      EXPECT_FALSE(error) << c.name;
    }
    EXPECT_EQ(field_of(events[0], "version"), c.version) << c.name;
  }
}

// ---- The heartbeat loop ----------------------------------------------------------------

class HeartbeatLoop : public ::testing::Test {
 protected:
  HeartbeatLoop() {
    // The vendor double knows one account with one licence, lic-1, which matches the entry that
    // one_install() reports as installed.
    api.add_account({.email = kEmail, .password = "pw"});
    api.set_library(kEmail, {{.license_id = "lic-1", .app_id = "a1", .app_name = "One"}});
  }
  // Clears the global hook, so later tests don't append to this fixture's HubLog.
  ~HeartbeatLoop() override { log::set_capture_hook({}); }

  void use_state(const std::string& api_base, std::optional<StoredSession> session) {
    // Each test calls this first; until then state is null and driver is default-constructed.
    state = std::make_shared<AppState>(build_app_state(api_base, std::move(session), one_install()));
    driver = testing::make_command_driver(state);
  }
  // Counts the requests that the vendor double received on the heartbeat endpoint.
  std::size_t heartbeats() const { return api.requests_to("/v1/end-user/heartbeat").size(); }

  TempDir temp;
  // Members initialise in declaration order, so temp exists before the local app data folder is
  // redirected under it.
  ScopedKnownFolder data_home{platform::KnownFolder::local_app_data, temp.path() / "data"};
  // The hook is installed at construction, so events from the loop's very first attempt are
  // captured.
  std::shared_ptr<HubLog> hub_log = capture_hub_log();
  testing::VendorDouble api;
  std::shared_ptr<AppState> state;
  testing::CommandDriver driver;
};

// What the loop had done each time it began a wait.
struct WaitRecord {
  // The wait the loop asked for.
  Duration duration;
  // Heartbeat requests that the vendor double had received when this wait began.
  std::size_t requests_so_far;
  // "heartbeat skipped" events logged by then.
  std::size_t skipped_so_far;
};

TEST_F(HeartbeatLoop, WaitsFirstThenAttemptsAndWaitsThePeriodAfterEachAttempt) {
  use_state(api.base_url(), std::nullopt);  // signed out at first
  struct Watch {
    std::mutex mutex;
    std::vector<WaitRecord> waits;
    std::promise<void> third_wait;
  };
  auto watch = std::make_shared<Watch>();
  auto count_skipped = [log = hub_log] {
    std::size_t n = 0;
    for (const auto& e : log->snapshot()) n += e.message == "heartbeat skipped" ? 1 : 0;
    return n;
  };

  HeartbeatTimings timings;
  timings.first_delay = 20ms;
  timings.period = 50ms;
  // Replaces the loop's sleep: it records each wait as it begins, signs the user in at the second
  // wait and parks at the third. Trace: wait 1 is 20 ms with 0 requests and 0 skips; the
  // signed-out attempt is skipped; wait 2 is 50 ms with 0 requests and 1 skip; the signed-in
  // attempt sends one request; wait 3 is 50 ms with 1 request and 1 skip.
  timings.wait = [this, watch, count_skipped](Duration duration) -> shell::Task<void> {
    std::size_t index = 0;
    {
      std::lock_guard lock(watch->mutex);
      watch->waits.push_back({duration, heartbeats(), count_skipped()});
      index = watch->waits.size();
    }
    // Signs in between two attempts.
    if (index == 2) state->session.set(testing::signed_in_session(api, kEmail));
    if (index == 3) {
      // Fulfilling the promise before parking means the counts read after the future is ready are
      // final, because no further attempt starts.
      watch->third_wait.set_value();
      co_await shell::sleep_for(std::chrono::hours(1));  // parked for the rest of the run
    }
    co_await shell::sleep_for(duration);
  };
  auto third_wait = watch->third_wait.get_future();
  spawn_heartbeat_loop(driver.app, timings);
  ASSERT_EQ(third_wait.wait_for(20s), std::future_status::ready);

  // The lock is held while reading because the wait function writes waits under the same mutex.
  std::lock_guard lock(watch->mutex);
  ASSERT_EQ(watch->waits.size(), 3u);
  // Nothing before the first wait; one attempt between consecutive waits.
  EXPECT_EQ(watch->waits[0].duration, Duration(20ms));
  EXPECT_EQ(watch->waits[0].requests_so_far, 0u);
  EXPECT_EQ(watch->waits[0].skipped_so_far, 0u);
  EXPECT_EQ(watch->waits[1].duration, Duration(50ms));
  EXPECT_EQ(watch->waits[1].requests_so_far, 0u);  // signed out: refused before any request
  EXPECT_EQ(watch->waits[1].skipped_so_far, 1u);
  EXPECT_EQ(watch->waits[2].duration, Duration(50ms));
  EXPECT_EQ(watch->waits[2].requests_so_far, 1u);
  EXPECT_EQ(watch->waits[2].skipped_so_far, 1u);

  const auto events = hub_log->snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::debug);
  EXPECT_EQ(events[0].message, "heartbeat skipped");
  EXPECT_EQ(field_of(events[0], "error"), "not signed in");
  EXPECT_EQ(events[1].level, log::Level::info);
  EXPECT_EQ(events[1].message, "heartbeat sent");
}

TEST_F(HeartbeatLoop, SleepsTheGivenWaitsByDefaultAndLogsOnlyTheMessageOfAFailure) {
  // Nothing listens on the API base: the request fails with causes attached.
  int closed_port = 0;
  {
    testing::HttpServer probe;
    probe.start();
    closed_port = probe.port();
  }
  const std::string api_base = "http://127.0.0.1:" + std::to_string(closed_port);
  use_state(api_base, testing::signed_in_session(api, kEmail));
  // The expected failure comes from calling api_heartbeat directly against the same closed port.
  // The loop's error field must equal only its top-level message, without the attached causes.
  const auto failure = api_heartbeat(api_base, "t", heartbeat_request(one_install()));
  ASSERT_FALSE(failure);
  ASSERT_FALSE(failure.error().causes.empty());

  HeartbeatTimings timings;
  timings.first_delay = 30ms;
  timings.period = std::chrono::hours(1);  // one attempt in this test
  // The start time is taken before spawning, so the elapsed check shows that the default wait
  // really slept at least first_delay before the attempt.
  const auto started = std::chrono::steady_clock::now();
  spawn_heartbeat_loop(driver.app, timings);
  // A failed request is logged as "heartbeat skipped" at debug level, the same message that the
  // signed-out case uses.
  ASSERT_TRUE(hub_log->wait_for_message("heartbeat skipped"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, Duration(30ms));

  const auto events = hub_log->snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::debug);
  EXPECT_EQ(field_of(events[0], "error"), failure.error().message);
}

// Last in this program: the loop it starts with the real 30 s wait must not
// reach into a later test.
TEST(StartupHook, StartsTheUpdateCheckAndReturnsAtOnce) {
  auto hub_log = capture_hub_log();
  auto state = std::make_shared<AppState>(build_app_state("http://127.0.0.1:9", std::nullopt, {}));
  // With a default-constructed UpdaterConfig, the check logs the init failure; that message shows
  // the hook did start the check.
  const auto driver = testing::make_command_driver(state, shell::UpdaterConfig{});
  // startup_hook must return a value without waiting for the check, which is why the log message
  // is awaited only afterwards.
  EXPECT_TRUE(startup_hook(driver.app).has_value());
  EXPECT_TRUE(hub_log->wait_for_message("updater plugin init failed"));
  log::set_capture_hook({});
}

}  // namespace
}  // namespace zentarix::hub
