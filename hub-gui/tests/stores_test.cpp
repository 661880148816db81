/*
 * Checks the hub's three stores on disk, the session, the installed-apps database and the
 * telemetry settings, all kept under hub_data_dir. The StoresTest fixture points the local
 * application-data folder at a fresh temporary folder, so each test starts with no files. The
 * tests pin down how the data folder falls back from local to roaming to temporary, that any
 * unreadable file loads as the store's default, and the exact JSON each save writes. They also
 * check that save then load gives the data back, that files are owner-only, that a failed write
 * keeps the old file and the in-memory state, and that concurrent telemetry updates are
 * serialised. The last tests cover the AppState helpers and the session summary.
 */
#include "zentarix/hub/stores.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/hub/state.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/user_folders.hpp"

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScopedKnownFolder;
using testing::TempDir;
using testing::write_file;

// A bad time string records a non-fatal failure and yields a default Timestamp, so the test keeps
// going.
Timestamp at(const char* text) {
  auto t = parse_rfc3339(text);
  if (!t) ADD_FAILURE() << "bad time in test: " << text;
  return t.value_or(Timestamp{});
}

#ifndef _WIN32
// Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, and drops
// the file-type bits. If stat fails, a failure is recorded and the zeroed mode is returned.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
  return st.st_mode & 07777;
}
#endif

// Points the local application-data folder at a fresh temporary folder.
class StoresTest : public ::testing::Test {
 protected:
  // Must match where hub_data_dir resolves once local_ redirects the local application-data
  // folder.
  fs::path data_dir() const { return temp_.path() / "local" / "Zentarix"; }
  // The data folder is created first, because the temporary folder starts out empty.
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(data_dir());
    write_file(data_dir() / name, content);
  }
  // Lists only direct entries; used to confirm that no temporary file is left beside the stores.
  std::vector<fs::path> files_in_data_dir() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data_dir())) out.push_back(entry.path());
    return out;
  }

  TempDir temp_;
  // Declared after temp_, so it is built after temp_ exists and, as members are destroyed in
  // reverse order, it is undone before the folder is removed.
  ScopedKnownFolder local_{platform::KnownFolder::local_app_data, temp_.path() / "local"};
};

// The expiry carries a +02:00 offset and there is no display name, so the saved form shows both
// the UTC conversion and null.
SessionResponse sample_response() {
  return SessionResponse{"tok-123", at("2030-05-01T00:00:00+02:00"), "user-1", "ann@example.test",
                         std::nullopt};
}

// ---- Paths ---------------------------------------------------------------------

#ifndef _WIN32
TEST(HubDataDir, FallsBackFromLocalToRoamingToTemp) {
  // On POSIX, XDG_DATA_HOME supplies the local folder, XDG_CONFIG_HOME the roaming one and TMPDIR
  // the temporary one. HOME is unset, so no home-based default can be used in place of a missing
  // variable.
  TempDir temp;
  const std::string local = (temp.path() / "local").string();
  const std::string roaming = (temp.path() / "roaming").string();
  const std::string tmp = (temp.path() / "tmp").string();
  struct Case {
    std::optional<std::string> xdg_data_home, xdg_config_home, home;
    fs::path expected_base;
  };
  const Case cases[] = {
      {local, roaming, std::nullopt, local},
      {std::nullopt, roaming, std::nullopt, roaming},
      {std::nullopt, std::nullopt, std::nullopt, tmp},
  };
  for (const Case& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    ScopedEnv tmpdir("TMPDIR", tmp);
    EXPECT_EQ(hub_data_dir(), c.expected_base / "Zentarix");
    EXPECT_EQ(session_file_path(), c.expected_base / "Zentarix" / "hub-session.json");
    EXPECT_EQ(installed_db_file_path(), c.expected_base / "Zentarix" / "hub-installed.json");
    EXPECT_EQ(telemetry_file_path(), c.expected_base / "Zentarix" / "hub-telemetry.json");
    // The path functions only build paths; no folder appears as a side effect.
    EXPECT_FALSE(fs::exists(c.expected_base / "Zentarix")) << "forming the path creates nothing";
  }
}
#endif

// The same fall-back through the known folders themselves, as on Windows,
// where no variable moves them.
TEST(HubDataDir, FallsBackWhenTheSystemNamesNoFolder) {
  TempDir temp;
  const fs::path local = temp.path() / "local";
  const fs::path roaming = temp.path() / "roaming";
  const fs::path tmp = temp.path() / "tmp";
  // A failing Result, used as "the system names no folder".
  const Result<fs::path> none = fail("no such folder");
  struct Case {
    Result<fs::path> local, roaming;
    fs::path expected_base;
  };
  const Case cases[] = {
      {local, roaming, local},
      {none, roaming, roaming},
      {none, none, tmp},
  };
#ifdef _WIN32
  ScopedEnv tmp_variable("TMP", tmp.string());
#else
  ScopedEnv tmp_variable("TMPDIR", tmp.string());
#endif
  for (const Case& c : cases) {
    // Each call returns the override it replaced. Both are put back right after the paths are
    // formed, so the next case and later tests see the outer setting.
    auto outer_local = platform::set_known_folder_for_tests(platform::KnownFolder::local_app_data, c.local);
    auto outer_roaming =
        platform::set_known_folder_for_tests(platform::KnownFolder::roaming_app_data, c.roaming);
    const fs::path data_dir = hub_data_dir();
    const fs::path session = session_file_path();
    platform::set_known_folder_for_tests(platform::KnownFolder::local_app_data, std::move(outer_local));
    platform::set_known_folder_for_tests(platform::KnownFolder::roaming_app_data,
                                         std::move(outer_roaming));
    // Windows may give the temporary folder with a trailing separator.
    EXPECT_EQ(data_dir.lexically_normal(), c.expected_base / "Zentarix");
    EXPECT_EQ(session.lexically_normal(), c.expected_base / "Zentarix" / "hub-session.json");
    EXPECT_FALSE(fs::exists(c.expected_base / "Zentarix")) << "forming the path creates nothing";
  }
}

// ---- Session -------------------------------------------------------------------

constexpr const char* kSessionObject =
    R"({"token":"t","expires_at":"2020-01-01T00:00:00Z","end_user_id":"u","email":"e",)"
    R"("display_name":"Ann","api_base":"http://old"})";

// A missing file is not an error; it simply loads as no session.
TEST_F(StoresTest, MissingSessionFileMeansSignedOut) {
  EXPECT_FALSE(load_stored_session().has_value());
}

// The cases cover an empty file, a byte-order mark, trailing text, a second value, a missing
// api_base (display_name alone is optional), arrays of five and seven elements (exactly six are
// needed), a repeated key, an unparsable time and invalid UTF-8. Each one loads as signed out.
TEST_F(StoresTest, UnreadableSessionFilesMeanSignedOut) {
  const std::string cases[] = {
      "",
      std::string("\xEF\xBB\xBF") + kSessionObject,  // byte-order mark
      std::string(kSessionObject) + "x",             // trailing character
      std::string(kSessionObject) + "{}",            // second value
      R"({"token":"t","expires_at":"2020-01-01T00:00:00Z","end_user_id":"u","email":"e","display_name":null})",
      R"(["t","2020-01-01T00:00:00Z","u","e",null])",                     // five elements
      R"(["t","2020-01-01T00:00:00Z","u","e",null,"http://a","extra"])",  // seven
      R"({"token":"t","token":"t","expires_at":"2020-01-01T00:00:00Z","end_user_id":"u","email":"e","display_name":null,"api_base":"b"})",
      R"({"token":"t","expires_at":"yesterday","end_user_id":"u","email":"e","display_name":null,"api_base":"b"})",
      "{\"token\":\"\xFF\",\"expires_at\":\"2020-01-01T00:00:00Z\",\"end_user_id\":\"u\","
      "\"email\":\"e\",\"display_name\":null,\"api_base\":\"b\"}",  // not UTF-8
  };
  for (const std::string& content : cases) {
    // Each case overwrites the same file.
    put("hub-session.json", content);
    EXPECT_FALSE(load_stored_session().has_value()) << content;
  }
}

// A folder in place of a hub file is a file that exists but cannot be read:
// each load gives its default, and nothing is logged.
TEST_F(StoresTest, AFolderInPlaceOfAHubFileGivesItsDefaultSilently) {
  std::vector<std::string> logged;
  // Collects every logged message, to prove that the loads below log nothing.
  log::set_capture_hook([&logged](const log::Event& event) { logged.push_back(event.message); });
  for (const char* name : {"hub-session.json", "hub-installed.json", "hub-telemetry.json"}) {
    fs::create_directories(data_dir() / name);
  }
  EXPECT_FALSE(load_stored_session().has_value());
  EXPECT_TRUE(load_installed_db().entries.empty());
  const TelemetryConfig telemetry = load_telemetry_config();
  // The telemetry default has opt_in true and no last send time.
  EXPECT_TRUE(telemetry.opt_in);
  EXPECT_FALSE(telemetry.last_sent_at.has_value());
  log::set_capture_hook({});
  EXPECT_TRUE(logged.empty());
}

// Cases that load: the full object; one without display_name; one with surrounding whitespace and
// unknown fields of any shape; and the six-element array form in field order.
TEST_F(StoresTest, SessionFilesThatLoad) {
  struct Case {
    std::string content;
    std::optional<std::string> display_name;
  };
  const Case cases[] = {
      {kSessionObject, "Ann"},
      {R"({"token":"t","expires_at":"2020-01-01T00:00:00Z","end_user_id":"u","email":"e","api_base":"http://old"})",
       std::nullopt},
      {R"( {"unknown":[1,{"x":null}],"token":"t","expires_at":"2020-01-01T00:00:00Z","end_user_id":"u","email":"e","display_name":null,"api_base":"http://old"})"
       "\n\t ",
       std::nullopt},
      {R"(["t","2020-01-01T00:00:00Z","u","e","Ann","http://old"])", "Ann"},
  };
  for (const Case& c : cases) {
    put("hub-session.json", c.content);
    auto session = load_stored_session();
    ASSERT_TRUE(session.has_value()) << c.content;
    EXPECT_EQ(session->token, "t");
    // Long expired, still used: expiry is never compared with the clock.
    EXPECT_EQ(session->expires_at, at("2020-01-01T00:00:00Z"));
    EXPECT_EQ(session->end_user_id, "u");
    EXPECT_EQ(session->email, "e");
    EXPECT_EQ(session->display_name, c.display_name);
    EXPECT_EQ(session->api_base, "http://old");
  }
}

// The fraction is zeroed so that the written time has none. 2030-05-01T00:00:00+02:00 is then
// written as 2030-04-30T22:00:00Z. The test name holds that the file is written before the state
// changes, which is why current_token is checked after a successful save.
TEST_F(StoresTest, SaveSessionWritesFileThenState) {
  AppState state = build_app_state("http://api", std::nullopt, {});
  SessionResponse response = sample_response();
  response.expires_at.nanos = 0;
  auto summary = save_session(state, response, "http://api");
  ASSERT_TRUE(summary.has_value()) << summary.error().full_text();

  // Keys in field order, display name as null, the +02:00 time in UTC without fraction.
  EXPECT_EQ(read_file(session_file_path()),
            "{\n"
            "  \"token\": \"tok-123\",\n"
            "  \"expires_at\": \"2030-04-30T22:00:00Z\",\n"
            "  \"end_user_id\": \"user-1\",\n"
            "  \"email\": \"ann@example.test\",\n"
            "  \"display_name\": null,\n"
            "  \"api_base\": \"http://api\"\n"
            "}");
  // The returned summary carries the account fields and expiry, but not the token.
  EXPECT_EQ(summary->end_user_id, "user-1");
  EXPECT_EQ(summary->email, "ann@example.test");
  EXPECT_EQ(summary->display_name, std::nullopt);
  EXPECT_EQ(summary->expires_at, response.expires_at);
  EXPECT_EQ(current_token(state), "tok-123");

  // What was written loads back unchanged.
  auto loaded = load_stored_session();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->token, "tok-123");
  EXPECT_EQ(loaded->expires_at, response.expires_at);
  EXPECT_EQ(loaded->api_base, "http://api");
}

// In these cases the fraction is written in groups of three digits: .5 as .500, one microsecond as
// six digits, and nine digits kept as they are. Offsets are converted first, so
// 01:00:00.123456789+01:00 becomes 00:00:00.123456789Z.
TEST_F(StoresTest, SavedTimesKeepTheirFraction) {
  AppState state = build_app_state("http://api", std::nullopt, {});
  const std::pair<const char*, const char*> cases[] = {
      {"2030-01-01T00:00:00.5+00:00", "2030-01-01T00:00:00.500Z"},
      {"2030-01-01T00:00:00.000001Z", "2030-01-01T00:00:00.000001Z"},
      {"2030-01-01T01:00:00.123456789+01:00", "2030-01-01T00:00:00.123456789Z"},
  };
  for (const auto& [in, out] : cases) {
    SessionResponse response = sample_response();
    response.expires_at = at(in);
    ASSERT_TRUE(save_session(state, response, "b").has_value());
    EXPECT_NE(read_file(session_file_path()).find(std::string("\"expires_at\": \"") + out + "\""),
              std::string::npos)
        << in;
  }
}

TEST_F(StoresTest, SessionFileIsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes; on Windows the data folder inherits the access list of the "
                  "user's application-data folder";
#else
  AppState state = build_app_state("b", std::nullopt, {});
  ASSERT_TRUE(save_session(state, sample_response(), "b").has_value());
  // 0700 on the folder and 0600 on the file: only the owner can read or write.
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(session_file_path()), 0600u);
  // Replacing an existing file keeps it owner-only.
  ASSERT_TRUE(save_session(state, sample_response(), "b").has_value());
  EXPECT_EQ(mode_of(session_file_path()), 0600u);
#endif
}

// The local application-data folder names a regular file, so nothing can be created beneath it.
TEST_F(StoresTest, SessionWriteFailureKeepsThePreviousSession) {
  // The data folder's parent is a file, so the folder cannot be created.
  TempDir other;
  write_file(other.path() / "not-a-folder", "x");
  ScopedKnownFolder blocked(platform::KnownFolder::local_app_data, other.path() / "not-a-folder");

  StoredSession previous{"old-token", at("2029-01-01T00:00:00Z"), "u0", "old@example.test",
                         "Old", "b"};
  for (const std::optional<StoredSession>& before :
       {std::optional<StoredSession>(), std::optional<StoredSession>(previous)}) {
    AppState state = build_app_state("b", before, {});
    auto result = save_session(state, sample_response(), "b");
    ASSERT_FALSE(result.has_value());
    // The session error wraps the system error: its message names the target path, and its single
    // cause carries the "(os error N)" text.
    EXPECT_EQ(result.error().message, "write session to " + session_file_path().string());
    ASSERT_EQ(result.error().causes.size(), 1u);
    EXPECT_NE(result.error().causes[0].find("(os error "), std::string::npos)
        << result.error().causes[0];
    // In both cases, with and without a previous session, the token in memory is left as it was
    // before the failed save.
    EXPECT_EQ(current_token(state), before ? std::optional<std::string>("old-token")
                                           : std::nullopt);
  }
}

// A write that fails part way (here: the file-size limit) leaves the old file
// whole and no temporary file behind. Runs in a child process because the
// limit applies to the whole process.
TEST_F(StoresTest, FailedWriteLeavesTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the file-size limit (setrlimit) and death tests' fork are POSIX only";
#else
  // Sets up valid session and database files in the parent before the fork, so the child has old
  // contents to compare against.
  AppState state = build_app_state("b", std::nullopt, {});
  ASSERT_TRUE(save_session(state, sample_response(), "b").has_value());
  const std::string old_content = read_file(session_file_path());
  ASSERT_TRUE(save_installed_db({}).has_value());
  const std::string old_db = read_file(installed_db_file_path());

  const auto write_past_the_limit = [&] {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and hard limits are both 64 bytes, so the 4096-byte token and app name cannot be
    // written in full.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    SessionResponse big = sample_response();
    big.token = std::string(4096, 'k');
    auto saved = save_session(state, big, "b");
    InstalledDb db;
    db.entries["lic"] = InstalledEntry{"lic", "a", std::string(4096, 'n'), "p", "/d",
                                       at("2030-01-01T00:00:00Z"), "1"};
    auto saved_db = save_installed_db(db);
    // Besides the two failed saves, the old bytes of both files and the token in memory must be
    // intact, and only the two store files may remain in the folder.
    return !saved && saved.error().message.starts_with("write session to ") && !saved_db &&
           read_file(session_file_path()) == old_content &&
           read_file(installed_db_file_path()) == old_db && current_token(state) == "tok-123" &&
           files_in_data_dir().size() == 2;
  };
  // EXPECT_EXIT runs the lambda in a forked child, so the lowered limit never reaches the parent.
  // std::_Exit ends the child without running destructors or exit handlers. The empty pattern
  // accepts any stderr output.
  EXPECT_EXIT(std::_Exit(write_past_the_limit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Installed-apps database ------------------------------------------------------

constexpr const char* kEntry =
    R"({"license_id":"lic-1","app_id":"app","app_name":"App","publisher":"Pub",)"
    R"("install_dir":"/apps/app","installed_at":"2024-03-01T10:00:00+02:00","installed_version":"1.0"})";

// Entries given as an array, missing entries, an entry without installed_at, a single malformed
// entry and trailing text all discard the whole database.
TEST_F(StoresTest, MissingOrUnreadableDbIsEmpty) {
  EXPECT_TRUE(load_installed_db().entries.empty());
  const std::string cases[] = {
      std::string(R"({"entries":[)") + kEntry + "]}",  // entries as an array
      R"({})",                                         // entries missing
      R"({"entries":{"lic-1":{"license_id":"lic-1","app_id":"app","app_name":"App","publisher":"Pub","install_dir":"/d","installed_version":"1.0"}}})",
      std::string(R"({"entries":{"lic-1":)") + kEntry + R"(,"lic-2":7}})",  // one bad entry
      std::string(R"({"entries":{"lic-1":)") + kEntry + "}} x",
  };
  for (const std::string& content : cases) {
    put("hub-installed.json", content);
    EXPECT_TRUE(load_installed_db().entries.empty()) << content;
  }
}

// Unlike the session file, a repeated key here is accepted: the later "dup" entry, in
// seven-element array form, replaces the earlier one. The map key is kept as written, even where
// it differs from the licence id.
TEST_F(StoresTest, DbEntriesLoadUnderTheirKeys) {
  put("hub-installed.json", std::string(R"({"entries":{"other-key":)") + kEntry +
                                R"(,"dup":)" + kEntry + R"(,"dup":["lic-2","a2","A2","P2","/d2","2024-01-01T00:00:00Z","2.0"]}})");
  InstalledDb db = load_installed_db();
  ASSERT_EQ(db.entries.size(), 2u);
  const InstalledEntry& kept = db.entries.at("other-key");
  EXPECT_EQ(kept.license_id, "lic-1");  // key and licence id are not compared
  // The +02:00 time is stored in UTC, so 10:00 becomes 08:00.
  EXPECT_EQ(kept.installed_at, at("2024-03-01T08:00:00Z"));
  EXPECT_EQ(db.entries.at("dup").license_id, "lic-2");  // the later duplicate wins

  put("hub-installed.json", R"({"entries":{}})");
  EXPECT_TRUE(load_installed_db().entries.empty());
  // The database itself in array form.
  put("hub-installed.json", std::string(R"([{"k":)") + kEntry + "}]");
  EXPECT_EQ(load_installed_db().entries.at("k").app_name, "App");
}

TEST_F(StoresTest, SaveInstalledDb) {
  ASSERT_TRUE(save_installed_db({}).has_value());
  // Two-space indentation and no final newline, even for an empty map.
  EXPECT_EQ(read_file(installed_db_file_path()), "{\n  \"entries\": {}\n}");

  InstalledDb db;
  db.entries["lic-1"] = InstalledEntry{"lic-1", "app", "App", "Pub", "/apps/app",
                                       at("2024-03-01T10:00:00+02:00"), "1.0"};
  ASSERT_TRUE(save_installed_db(db).has_value());
  EXPECT_EQ(read_file(installed_db_file_path()),
            "{\n"
            "  \"entries\": {\n"
            "    \"lic-1\": {\n"
            "      \"license_id\": \"lic-1\",\n"
            "      \"app_id\": \"app\",\n"
            "      \"app_name\": \"App\",\n"
            "      \"publisher\": \"Pub\",\n"
            "      \"install_dir\": \"/apps/app\",\n"
            "      \"installed_at\": \"2024-03-01T08:00:00Z\",\n"
            "      \"installed_version\": \"1.0\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_installed_db().entries.at("lic-1").install_dir, "/apps/app");
}

// Unlike the session error, the system error text is the message itself and there are no causes.
TEST_F(StoresTest, InstalledDbWriteFailureIsTheOsError) {
  TempDir other;
  write_file(other.path() / "file", "x");
  ScopedKnownFolder blocked(platform::KnownFolder::local_app_data, other.path() / "file");
  auto saved = save_installed_db({});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().message.find("(os error "), std::string::npos);
  EXPECT_TRUE(saved.error().causes.empty());
}

// ---- Telemetry -------------------------------------------------------------------

TEST_F(StoresTest, TelemetryReading) {
  struct Case {
    const char* content;
    bool opt_in;
    std::optional<Timestamp> last_sent_at;
  };
  // opt_in is required and must be a boolean; without one, the whole file gives the default (true,
  // no time). last_sent_at may be left out. The array form needs both elements. Trailing text is
  // rejected.
  const Case cases[] = {
      {R"({"last_sent_at":null})", true, std::nullopt},  // opt_in is required
      {R"({"opt_in":false})", false, std::nullopt},
      {R"({"opt_in":"false","last_sent_at":null})", true, std::nullopt},
      {R"({"opt_in":false,"last_sent_at":"2024-06-01T02:00:00+02:00"})", false,
       at("2024-06-01T00:00:00Z")},
      {R"([false,null])", false, std::nullopt},
      {R"([false])", true, std::nullopt},
      {"{\"opt_in\":false} x", true, std::nullopt},
  };
  for (const Case& c : cases) {
    put("hub-telemetry.json", c.content);
    TelemetryConfig config = load_telemetry_config();
    EXPECT_EQ(config.opt_in, c.opt_in) << c.content;
    EXPECT_EQ(config.last_sent_at, c.last_sent_at) << c.content;
  }
  // Removing the file brings back the default, and the check below confirms that loading did not
  // recreate it.
  fs::remove(data_dir() / "hub-telemetry.json");
  EXPECT_TRUE(load_telemetry_config().opt_in);
  EXPECT_FALSE(fs::exists(data_dir() / "hub-telemetry.json")) << "reading never writes";
}

TEST_F(StoresTest, TelemetryWriting) {
  ASSERT_TRUE(save_telemetry_config({false, std::nullopt}).has_value());
  EXPECT_EQ(read_file(telemetry_file_path()),
            "{\n  \"opt_in\": false,\n  \"last_sent_at\": null\n}");
  // A quarter second is written as .250.
  ASSERT_TRUE(save_telemetry_config({true, at("2024-06-01T00:00:00.250Z")}).has_value());
  EXPECT_EQ(read_file(telemetry_file_path()),
            "{\n  \"opt_in\": true,\n  \"last_sent_at\": \"2024-06-01T00:00:00.250Z\"\n}");
}

TEST_F(StoresTest, UpdateTelemetryChangesOneFieldAndKeepsTheOther) {
  ASSERT_TRUE(save_telemetry_config({false, at("2024-06-01T00:00:00Z")}).has_value());
  // update_telemetry_config passes the stored settings to the callback, writes the result and
  // returns it, so opt_in survives a change to last_sent_at alone.
  auto updated = update_telemetry_config(
      [](TelemetryConfig& c) { c.last_sent_at = at("2024-07-01T00:00:00Z"); });
  ASSERT_TRUE(updated.has_value());
  EXPECT_FALSE(updated->opt_in);
  TelemetryConfig stored = load_telemetry_config();
  EXPECT_FALSE(stored.opt_in);
  EXPECT_EQ(stored.last_sent_at, at("2024-07-01T00:00:00Z"));
}

// Concurrent writers each change the file through update_telemetry_config;
// none of their changes may be lost.
TEST_F(StoresTest, ConcurrentTelemetryUpdatesLoseNothing) {
  // Counting starts at Unix second 0, and each update adds one second.
  ASSERT_TRUE(save_telemetry_config({true, Timestamp{0, 0}}).has_value());
  constexpr int kThreads = 4;
  constexpr int kUpdatesEach = 25;
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([] {
      for (int n = 0; n < kUpdatesEach; ++n) {
        auto r = update_telemetry_config([](TelemetryConfig& c) {
          // A value_or fallback covers an update that sees no stored time.
          c.last_sent_at = add_seconds(c.last_sent_at.value_or(Timestamp{}), 1);
        });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& t : writers) t.join();
  auto last_sent_at = load_telemetry_config().last_sent_at;
  ASSERT_TRUE(last_sent_at.has_value());
  // 4 threads × 25 updates = 100 seconds. Any read-modify-write that interleaved with another
  // would lose an increment and leave less than 100.
  EXPECT_EQ(last_sent_at->unix_seconds, kThreads * kUpdatesEach);
}

TEST_F(StoresTest, TelemetryWriteFailureIsReported) {
  TempDir other;
  write_file(other.path() / "file", "x");
  ScopedKnownFolder blocked(platform::KnownFolder::local_app_data, other.path() / "file");
  auto saved = save_telemetry_config({false, std::nullopt});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().message.find("(os error "), std::string::npos);
  // An update fails as well when the folder cannot be created.
  auto updated = update_telemetry_config([](TelemetryConfig& c) { c.opt_in = false; });
  EXPECT_FALSE(updated.has_value());
}

// ---- State -------------------------------------------------------------------------

TEST(AppStateTest, CopiesOutTokenAndApiBase) {
  // With no stored session there is no token, and the API base is the one given to
  // build_app_state.
  AppState signed_out = build_app_state("http://api", std::nullopt, {});
  EXPECT_EQ(current_token(signed_out), std::nullopt);
  EXPECT_EQ(current_api_base(signed_out), "http://api");

  StoredSession s{"tok", Timestamp{}, "u", "e", std::nullopt, "http://api"};
  InstalledDb db;
  db.entries["lic"] = InstalledEntry{};
  AppState signed_in = build_app_state("http://api", s, db);
  EXPECT_EQ(current_token(signed_in), "tok");
  // The installed database is only reached through with(), which runs the function on it and
  // returns its result.
  EXPECT_EQ(signed_in.installed.with([](const InstalledDb& d) { return d.entries.size(); }), 1u);
}

TEST(AppStateTest, SummaryNeverCarriesTokenOrApiBase) {
  StoredSession s{"secret-token", at("2030-01-01T02:00:00+02:00"), "u-1", "ann@example.test",
                  std::nullopt, "http://secret-base"};
  // The summary is compact JSON, with keys in the order end_user_id, email, display_name,
  // expires_at, and the time in UTC. It never includes the token or the API base.
  const std::string json = write_session_summary(session_summary(s));
  EXPECT_EQ(json,
            R"({"end_user_id":"u-1","email":"ann@example.test","display_name":null,)"
            R"("expires_at":"2030-01-01T00:00:00Z"})");
  s.display_name = "Ann";
  EXPECT_EQ(write_session_summary(session_summary(s)),
            R"({"end_user_id":"u-1","email":"ann@example.test","display_name":"Ann",)"
            R"("expires_at":"2030-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace zentarix::hub
