// The telemetry heartbeat through the on-demand command, against the vendor
// web-API double, with the hub data folder in a test folder.

#include <chrono>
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

#include "zentarix/common/json.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/hub/background.hpp"
#include "zentarix/hub/install_commands.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/hub/stores.hpp"
#include "zentarix/testing/command_driver.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"
#include "zentarix/testing/vendor_double.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testing::Endpoint;
using testing::ScopedKnownFolder;
using testing::TempDir;

// The account registered on the API double and used by sign_in.
constexpr const char* kEmail = "ann@example.test";

// Every entry shares app, folder and install time; only the licence id and the version vary.
InstalledEntry entry(std::string license_id, std::string version) {
  return InstalledEntry{.license_id = std::move(license_id),
                        .app_id = "app",
                        .app_name = "App",
                        .publisher = "Pub",
                        .install_dir = "/apps/x",
                        .installed_at = parse_rfc3339("2024-03-01T10:00:00Z").value(),
                        .installed_version = std::move(version)};
}

// Events of the hub log target; the mutex guards the list so the hook and logged() can run on
// different threads.
struct Events {
  std::mutex mutex;
  std::vector<log::Event> list;
};

// The API double holds one account whose library claims lic-1 and lic-2, and the installed map
// holds both apps; each test starts signed out with no telemetry file.
class Heartbeat : public ::testing::Test {
 protected:
  Heartbeat() {
    log::set_capture_hook([events = events](const log::Event& event) {
      // Only events of the hub's log target are kept, so logging by other parts does not disturb
      // the counts.
      if (event.target != kHubLogTarget) return;
      std::lock_guard lock(events->mutex);
      events->list.push_back(event);
    });
    api.add_account({.email = kEmail, .password = "pw"});
    api.set_library(kEmail, {{.license_id = "lic-1", .app_id = "a1", .app_name = "One"},
                             {.license_id = "lic-2", .app_id = "a2", .app_name = "Two"}});
    // Stored under keys that differ from the entries' own identifiers.
    InstalledDb installed;
    // The map keys differ from the licence ids, so a heartbeat that reported the keys would show
    // up as wrong licences.
    installed.entries.emplace("key-a", entry("lic-1", "1.0.0"));
    installed.entries.emplace("key-b", entry("lic-2", "2.5.0-beta"));
    state = std::make_shared<AppState>(build_app_state(api.base_url(), std::nullopt, installed));
    driver = testing::make_command_driver(state);
  }
  ~Heartbeat() override { log::set_capture_hook({}); }

  // Puts a session from the double into the shared state and keeps its token for the Authorization
  // header check.
  void sign_in() {
    const StoredSession session = testing::signed_in_session(api, kEmail, "2020-01-01T00:00:00Z");
    token = session.token;
    state->session.set(session);
  }
  testing::Answer send() {
    // The heartbeat reports its failures inside a resolved payload, so every call is expected to
    // resolve.
    const testing::Answer answer = testing::call(driver, "telemetry_send_heartbeat");
    EXPECT_TRUE(answer.resolved) << "it never rejects";
    return answer;
  }
  // The payload of a heartbeat that sent nothing: all counts zero plus the error text. The text is
  // spliced in without JSON escaping, so it may hold no quote or backslash.
  static std::string refused(const std::string& error) {
    return R"({"accepted":0,"rejected_unclaimed":0,"rejected_bad_build":0,"error":")" + error +
           R"("})";
  }
  fs::path telemetry_file() const { return temp.path() / "data" / "Zentarix" / "hub-telemetry.json"; }
  void put_telemetry(const std::string& content) const {
    fs::create_directories(telemetry_file().parent_path());
    testing::write_file(telemetry_file(), content);
  }
  std::optional<TelemetryConfig> stored_telemetry() const {
    // A missing file gives nullopt; a file that does not parse fails the test and also gives
    // nullopt.
    if (!fs::exists(telemetry_file())) return std::nullopt;
    auto config = json::read<TelemetryConfig>(testing::read_file(telemetry_file()));
    EXPECT_TRUE(config) << config.error().full_text();
    return config ? std::optional<TelemetryConfig>(*config) : std::nullopt;
  }
  std::vector<testing::RecordedRequest> heartbeats() const {
    // Only requests to the heartbeat path are counted.
    return api.requests_to("/v1/end-user/heartbeat");
  }
  std::vector<log::Event> logged() {
    std::lock_guard lock(events->mutex);
    return events->list;
  }

  TempDir temp;
  ScopedKnownFolder data_home{platform::KnownFolder::local_app_data, temp.path() / "data"};
  std::shared_ptr<Events> events = std::make_shared<Events>();
  testing::VendorDouble api;
  std::string token;
  std::shared_ptr<AppState> state;
  testing::CommandDriver driver;
};

// ---- Nothing is sent -----------------------------------------------------------------

TEST_F(Heartbeat, RefusalsSendNothingAndWriteNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> telemetry_file;
    bool signed_in;
    bool empty_map;
    std::string error;
  };
  const std::string opted_out = R"({"opt_in": false, "last_sent_at": "2024-01-01T00:00:00Z"})";
  // The checks run in a fixed order: opt-out first, then the session, then whether anything is
  // installed.
  const std::vector<Case> cases = {
      {"opted out", opted_out, true, false, "telemetry opted out"},
      // The opt-out is checked first, so it wins over the session check.
      {"opted out and signed out", opted_out, false, false, "telemetry opted out"},
      {"signed out", std::nullopt, false, false, "not signed in"},
      {"signed out, setting on", R"({"opt_in": true, "last_sent_at": null})", false, false,
       "not signed in"},
      {"no installs", std::nullopt, true, true, "nothing to report (empty library / no installs)"},
  };
  for (const Case& c : cases) {
    // Each case starts with no data folder and signed out, then applies its own file, session and
    // map.
    fs::remove_all(temp.path() / "data");
    if (c.telemetry_file) put_telemetry(*c.telemetry_file);
    state->session.set(std::nullopt);
    if (c.signed_in) sign_in();
    // The emptied map is never restored, so the case with empty_map has to stay last.
    if (c.empty_map) state->installed.set({});

    // Each refusal resolves with zero counts and its error text, and sends no heartbeat request.
    EXPECT_EQ(send().payload, refused(c.error)) << c.name;
    EXPECT_THAT(heartbeats(), IsEmpty()) << c.name;
    if (c.telemetry_file) {
      // A refusal leaves an existing file byte for byte as it was.
      EXPECT_EQ(testing::read_file(telemetry_file()), *c.telemetry_file) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(telemetry_file())) << c.name;
    }
  }
  // Refusals log nothing to the hub target.
  EXPECT_THAT(logged(), IsEmpty());
}

// ---- Sent ----------------------------------------------------------------------------

TEST_F(Heartbeat, OneRequestReportsEveryInstalledAppByItsOwnLicence) {
  sign_in();
  const Timestamp before = now_utc();
  // A heartbeat a few minutes ago does not hold this one back.
  put_telemetry(R"({"opt_in": true, "last_sent_at": ")" +
                format_rfc3339(add_seconds(before, -300)) + R"("})");

  // The library claims both installed apps, so both are accepted.
  EXPECT_EQ(send().payload,
            R"({"accepted":2,"rejected_unclaimed":0,"rejected_bad_build":0,"error":null})");
  const Timestamp after = now_utc();

  const auto requests = heartbeats();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The session token goes out as a bearer token.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
  auto body = json::read<HeartbeatRequest>(requests[0].body);
  ASSERT_TRUE(body) << requests[0].body;
  EXPECT_EQ(body->client_version, "1.0.17");
  ASSERT_EQ(body->installed.size(), 2u);
  std::vector<std::string> reported;
  for (const HeartbeatItem& item : body->installed) {
    // The entries have no build id, so each item sends null alongside its own version text.
    EXPECT_EQ(item.installed_build_id, std::nullopt) << item.license_id;
    EXPECT_EQ(item.installed_version_string, item.license_id == "lic-1" ? "1.0.0" : "2.5.0-beta");
    reported.push_back(item.license_id);
  }
  EXPECT_THAT(reported, ::testing::UnorderedElementsAre("lic-1", "lic-2"));
  // Null build ids are sent as null, not left out.
  EXPECT_EQ(json::parse_value(requests[0].body).value()["installed"][0].count("installed_build_id"),
            1u);

  const auto stored = stored_telemetry();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->opt_in);
  ASSERT_TRUE(stored->last_sent_at);
  // The stored last_sent_at is replaced by the time of this send, which lies between the two clock
  // readings.
  EXPECT_GE(*stored->last_sent_at, before);
  EXPECT_LE(*stored->last_sent_at, after);

  const auto events = logged();
  // One info event, with the three counts as fields in this order.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::info);
  EXPECT_EQ(events[0].message, "heartbeat sent");
  ASSERT_EQ(events[0].fields.size(), 3u);
  EXPECT_EQ(events[0].fields[0].name, "accepted");
  EXPECT_EQ(events[0].fields[0].value, "2");
  EXPECT_EQ(events[0].fields[1].name, "rejected_unclaimed");
  EXPECT_EQ(events[0].fields[1].value, "0");
  EXPECT_EQ(events[0].fields[2].name, "rejected_bad_build");
  EXPECT_EQ(events[0].fields[2].value, "0");
}

TEST_F(Heartbeat, WithoutASettingTheFirstHeartbeatCreatesIt) {
  sign_in();
  // The map is replaced by a single entry, lic-9, which the account's library does not hold.
  state->installed.set(InstalledDb{{{"lic-9", entry("lic-9", "3.0")}}});
  // The double counts lic-9 as unclaimed; the request itself succeeded, so the error field is
  // null.
  EXPECT_EQ(send().payload,
            R"({"accepted":0,"rejected_unclaimed":1,"rejected_bad_build":0,"error":null})");
  // With no file beforehand, the send creates it with opt-in on and a send time.
  const auto stored = stored_telemetry();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->opt_in);
  EXPECT_TRUE(stored->last_sent_at.has_value());
}

TEST_F(Heartbeat, ARefusedRequestLeavesLastSentAtAlone) {
  sign_in();
  const std::string setting = R"({"opt_in": true, "last_sent_at": "2024-06-01T08:00:00Z"})";
  put_telemetry(setting);
  api.set_behaviour(Endpoint::heartbeat, {.status = 503, .body = "maintenance"});
  // An HTTP failure becomes the error text "HTTP <status> <path>: <body>", with all counts zero.
  EXPECT_EQ(send().payload, refused("HTTP 503 /v1/end-user/heartbeat: maintenance"));
  EXPECT_EQ(heartbeats().size(), 1u);
  // The failed request leaves the stored setting untouched and logs nothing.
  EXPECT_EQ(testing::read_file(telemetry_file()), setting);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Heartbeat, AnUnwritableDataFolderStillCountsAsSent) {
  sign_in();
  // The data folder's place is taken by a file: no setting can be read or saved.
  fs::create_directories(temp.path() / "data");
  // A regular file stands where the data folder belongs.
  testing::write_file(temp.path() / "data" / "Zentarix", "not a folder");
  EXPECT_EQ(send().payload,
            R"({"accepted":2,"rejected_unclaimed":0,"rejected_bad_build":0,"error":null})");
  // The file in the way is neither replaced nor changed.
  EXPECT_EQ(testing::read_file(temp.path() / "data" / "Zentarix"), "not a folder");
  const auto events = logged();
  ASSERT_EQ(events.size(), 1u);
  // Only "heartbeat sent" is logged; the failed save of the send time adds no event.
  EXPECT_EQ(events[0].message, "heartbeat sent");
}

// A folder in place of the setting: telemetry is on by default, the heartbeat
// is sent, and the failed save of its time is ignored.
TEST_F(Heartbeat, AFolderInPlaceOfTheSettingIsTheDefault) {
  sign_in();
  // create_directories makes a folder at the setting file's own path.
  fs::create_directories(telemetry_file());
  EXPECT_EQ(send().payload,
            R"({"accepted":2,"rejected_unclaimed":0,"rejected_bad_build":0,"error":null})");
  // The folder is left where it was.
  EXPECT_TRUE(fs::is_directory(telemetry_file()));
  const auto events = logged();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "heartbeat sent");
}

// The user switches telemetry off while a heartbeat is on its way: the
// heartbeat records when it was sent, and the opt-out stays.
TEST_F(Heartbeat, AnOptOutDuringTheRequestIsKept) {
  sign_in();
  put_telemetry(R"({"opt_in": true, "last_sent_at": null})");
  // The double holds the heartbeat's answer back for up to 60 s, keeping the request in flight.
  api.set_behaviour(Endpoint::heartbeat, {.stall_before_headers = 60s});
  // send runs on another thread so this thread can change the setting meanwhile.
  auto in_flight = std::async(std::launch::async, [this] { return send(); });
  // Polls every 5 ms, at most 2000 times (about 10 s), until the request has reached the double.
  for (int i = 0; i < 2000 && heartbeats().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(heartbeats().size(), 1u);

  // The opt-out is written to the file while the heartbeat still waits for its answer.
  auto opted_out = testing::invoke(driver, "telemetry_set_opt_in", R"({"optIn":false})");
  ASSERT_TRUE(opted_out.answer && opted_out.answer->resolved);
  api.release_stalls();

  EXPECT_EQ(in_flight.get().payload,
            R"({"accepted":2,"rejected_unclaimed":0,"rejected_bad_build":0,"error":null})");
  const auto stored = stored_telemetry();
  ASSERT_TRUE(stored);
  // The heartbeat's save of its send time keeps the opt-out written meanwhile instead of restoring
  // the opt-in it read before sending.
  EXPECT_FALSE(stored->opt_in);
  EXPECT_TRUE(stored->last_sent_at.has_value());

  // And the next heartbeat honours it.
  api.clear_behaviour(Endpoint::heartbeat);
  // The stored opt-out now stops the next heartbeat before any request, so the count stays at 1.
  EXPECT_EQ(send().payload, refused("telemetry opted out"));
  EXPECT_EQ(heartbeats().size(), 1u);
}

TEST(WrapJoinError, IsTheTaskJoinTextWithoutCauses) {
  // wrap_join_error gives an Error whose message carries the "task join: " prefix and which has no
  // causes.
  const Error error = wrap_join_error(shell::JoinError{"the pool stopped"});
  EXPECT_EQ(error.message, "task join: the pool stopped");
  EXPECT_TRUE(error.causes.empty());
}

TEST(HeartbeatRequest, CarriesEachEntrysOwnLicenceAndNoBuildId) {
  InstalledDb installed;
  installed.entries.emplace("stored-under", entry("lic-own", "7.1"));
  // heartbeat_request builds the body from the map and takes each licence id from the entry, not
  // from the map key.
  const HeartbeatRequest request = heartbeat_request(installed);
  // Keys come out in this order, with installed_build_id written as null and client_version after
  // the list.
  EXPECT_EQ(json::write_compact(request),
            R"({"installed":[{"license_id":"lic-own","installed_build_id":null,)"
            R"("installed_version_string":"7.1"}],"client_version":"1.0.17"})");
}

}  // namespace
}  // namespace zentarix::hub
