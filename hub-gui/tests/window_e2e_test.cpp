// The real hub program in a real window (under Xvfb): a test page served at
// the front-end origin signs in against the vendor double, lists the
// library, installs and uninstalls an app, reports every answer to the
// server that served it, and ends the program through the shell with a known
// exit code. The program is the build whose code-signature check trusts the
// CA this test makes, so signed payloads pass the gate and unsigned ones do not.
// The second group serves the hub's own page with a driver script added
// (tests/pages/page-driver.js) and checks what a user sees there; between
// two steps of the page a test may change the world (the web API's answers,
// a download host of its own) before the page goes on.

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "static_server.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/testing/vendor_double.hpp"
#include "zentarix/testing/xvfb.hpp"

extern char** environ;

namespace zentarix::hub {
namespace {

namespace fs = std::filesystem;
using json::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kFrontendPort = 1420;
// The whole sign-in/install/uninstall round takes a few seconds; these only
// bound how long a broken run may hang.
constexpr auto kRunDeadline = std::chrono::seconds(90);
constexpr auto kExitDeadline = std::chrono::seconds(20);

constexpr const char* kEmail = "window-test@zentarix.test";
constexpr const char* kPassword = "window-test-password";
constexpr const char* kSignedLicense = "lic-window-signed";
constexpr const char* kUnsignedLicense = "lic-window-unsigned";
constexpr int kPageExitCode = 7;

// Runs a program with arguments, waits, returns its exit status (-1: not run).
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What the page reported, in arrival order, with what the test saw on disk at
// the moment each report arrived.
struct Report {
  Value body;
  bool executable_present = false;
  std::string executable_bytes;
  bool install_dir_present = false;
};

// Which page the front-end origin serves: the files of `root`, and, when
// given, `index_html` for "/" and "/index.html".
struct PageSource {
  fs::path root = ZENTARIX_E2E_PAGES;
  std::optional<std::string> index_html;
};

// The hub's own page with the driver script loaded after it.
PageSource driven_real_page() {
  std::string index = testing::read_file(fs::path(ZENTARIX_E2E_FRONTEND) / "index.html");
  const std::string app = "<script src=\"app.js\"></script>";
  const auto at = index.find(app);
  if (at != std::string::npos) index.insert(at + app.size(), "\n  <script src=\"/page-driver.js\"></script>");
  return PageSource{.root = ZENTARIX_E2E_FRONTEND, .index_html = std::move(index)};
}

// Called with each report's step before the page gets its answer, so the
// test can change the world between two steps of the page.
using StepHook = std::function<void(const std::string& step)>;

// Serves the test page and its configuration at the front-end origin and
// collects the page's reports.
class PageServer {
 public:
  // Reports are taken only from the hub whose API base is `hub_api_base`:
  // another hub on this machine might load a page from this origin too.
  PageServer(Value config, std::string hub_api_base, PageSource source = {}, StepHook on_step = {})
      : config_(std::move(config)), hub_api_base_(std::move(hub_api_base)), on_step_(std::move(on_step)) {
    // cpp-httplib's default options include SO_REUSEPORT, which would let a
    // second server share the port (and its connections) instead of failing.
    server_.set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.Get("/e2e-config.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(config_.dump(), "application/json");
    });
    server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      Report report;
      report.body = Value::parse(request.body, nullptr, false);
      response.set_content("{}", "application/json");
      if (!report.body.is_object() || !report.body.contains("hub") ||
          report.body["hub"] != hub_api_base_) {
        return;
      }
      // The page waits for this answer before its next step, so the disk
      // is seen exactly as that step left it.
      const Value* value = report.body.is_object() && report.body.contains("value")
                               ? &report.body["value"]
                               : nullptr;
      if (value != nullptr && value->is_object()) {
        std::error_code ec;
        if (value->contains("executable") && (*value)["executable"].is_string()) {
          const fs::path executable = (*value)["executable"].get<std::string>();
          report.executable_present = fs::exists(executable, ec);
          if (report.executable_present) report.executable_bytes = testing::read_file(executable);
        }
        if (value->contains("install_dir") && (*value)["install_dir"].is_string()) {
          report.install_dir_present = fs::exists((*value)["install_dir"].get<std::string>(), ec);
        }
      }
      if (on_step_) on_step_(report.body.value("step", ""));
      {
        std::lock_guard guard(mutex_);
        reports_.push_back(std::move(report));
      }
      changed_.notify_all();
    });
    if (source.index_html) {
      const std::string index = *source.index_html;
      for (const char* path : {"/", "/index.html"}) {
        server_.Get(path, [index](const httplib::Request&, httplib::Response& response) {
          response.set_content(index, "text/html; charset=utf-8");
        });
      }
      server_.Get("/page-driver.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::read_file(fs::path(ZENTARIX_E2E_PAGES) / "page-driver.js"),
                             "text/javascript; charset=utf-8");
      });
    }
    frontend::add_static_routes(server_, source.root);
  }
  ~PageServer() { stop(); }

  // False when the front-end port is taken.
  bool start() {
    if (!server_.bind_to_port("127.0.0.1", kFrontendPort)) return false;
    // The socket already listens: connections wait in its backlog until
    // the thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until a report of `step` (or "page_error") arrives or `deadline`
  // passes; returns every report so far.
  std::vector<Report> wait_for(const std::string& step, std::chrono::steady_clock::duration deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] {
      for (const auto& r : reports_) {
        const std::string s = r.body.value("step", "");
        if (s == step || s == "page_error") return true;
      }
      return false;
    });
    return reports_;
  }

 private:
  Value config_;
  std::string hub_api_base_;
  StepHook on_step_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// The hub program with an isolated home, stderr in a file.
class HubProcess {
 public:
  HubProcess(const fs::path& home, const std::string& display, const std::string& api_base)
      : log_path_(home / "hub-stderr.log") {
    for (const char* sub : {"data", "config", "cache", "runtime", "tmp", "desktop"}) {
      fs::create_directories(home / sub);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::vector<std::string> env{
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "XDG_DESKTOP_DIR=" + (home / "desktop").string(),
        "TMPDIR=" + (home / "tmp").string(),
        "DISPLAY=" + display,
        "ZENTARIX_API_BASE=" + api_base + "/",  // the trailing "/" is dropped at start
        "ZENTARIX_LOG=zentarix_hub_gui=debug,zentarix_installer_core=debug,zentarix_shell=debug",
        "NO_COLOR=1",
    };
    // PATH, and the sanitizer build's settings, as every other program a
    // test starts inherits them.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ZENTARIX_E2E_HUB;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group: one kill ends it all
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HubProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The exit code once the program has ended within `deadline`; none if it
  // is still running then (or was killed by a signal).
  std::optional<int> wait_exit(std::chrono::steady_clock::duration deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (pid_ > 0 && !exit_code_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }

  std::string log() const {
    std::error_code ec;
    return fs::exists(log_path_, ec) ? testing::read_file(log_path_) : std::string();
  }

 private:
  fs::path log_path_;
  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

class WindowRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path trust = ZENTARIX_E2E_TRUST_DIR;
    payloads_made_ = run_program({ZENTARIX_MAKE_PAYLOADS, trust.string(), ZENTARIX_DEMO_PE_TOOL,
                                  "window-signed"}) == 0;
    // The same kind of image, never signed: the gate must refuse it.
    payloads_made_ = payloads_made_ &&
                     run_program({ZENTARIX_DEMO_PE_TOOL, (trust / "window-unsigned.exe").string(),
                                  "window-unsigned"}) == 0;
  }

  void SetUp() override {
    ASSERT_TRUE(payloads_made_) << "the signed test payloads could not be made "
                                   "(openssl, osslsigncode, scripts/demo/make-payloads)";
    api_.add_account({.email = kEmail, .password = kPassword, .display_name = "Window Test"});
    api_.set_library(kEmail, {testing::License{.license_id = kSignedLicense,
                                               .app_id = "app-window-signed",
                                               .app_name = "Window Signed"},
                              testing::License{.license_id = kUnsignedLicense,
                                               .app_id = "app-window-unsigned",
                                               .app_name = "Window Unsigned"}});
    const fs::path trust = ZENTARIX_E2E_TRUST_DIR;
    api_.set_manifest_app(kSignedLicense, signed_app());
    api_.set_manifest_app(kUnsignedLicense,
                          testing::ManifestApp{.app_id = "app-window-unsigned",
                                               .name = "Window Unsigned",
                                               .version = "1.0.0",
                                               .payload_name = "window-unsigned.exe",
                                               .payload_bytes = testing::read_file(trust / "window-unsigned.exe")});
  }

  // The signed test app as the manifest endpoint issues it.
  static testing::ManifestApp signed_app() {
    return testing::ManifestApp{
        .app_id = "app-window-signed",
        .name = "Window Signed",
        .version = "3.1.4",
        .payload_name = "window-signed.exe",
        .payload_bytes = testing::read_file(fs::path(ZENTARIX_E2E_TRUST_DIR) / "window-signed.exe")};
  }

  // Runs the program with the page driving `license`; returns the reports by
  // step and leaves the exit code in exit_code_.
  std::map<std::string, Report> run_page(const std::string& license) {
    return run(Value{{"email", kEmail},
                     {"password", kPassword},
                     {"license", license},
                     {"exit_code", kPageExitCode}},
               PageSource{});
  }

  // Runs the program on the hub's own page, driven through `scenario`;
  // `extra` adds to the page's configuration.
  std::map<std::string, Report> run_real_page(const std::string& scenario, const Value& extra = Value::object(),
                                              StepHook on_step = {}) {
    Value config{{"scenario", scenario},
                 {"email", kEmail},
                 {"password", kPassword},
                 {"wrong_password", "not-the-password"},
                 {"license", kSignedLicense},
                 {"other_license", kUnsignedLicense},
                 {"exit_code", kPageExitCode}};
    config.update(extra);
    return run(std::move(config), driven_real_page(), std::move(on_step));
  }

  std::map<std::string, Report> run(Value config, PageSource source, StepHook on_step = {}) {
    if (!xvfb_.failure.empty()) {
      skipped_ = "no X server for the window test: " + xvfb_.failure;
      return {};
    }
    PageServer pages(std::move(config), api_.base_url(), std::move(source), std::move(on_step));
    if (!pages.start()) {
      skipped_ = "port 1420 of the front-end origin is taken by another program";
      return {};
    }
    HubProcess hub(home_.path(), xvfb_.display, api_.base_url());
    EXPECT_TRUE(hub.started()) << "cannot start " << ZENTARIX_E2E_HUB;
    const auto reports = pages.wait_for("done", kRunDeadline);
    exit_code_ = hub.wait_exit(kExitDeadline);
    hub_log_ = hub.log();
    std::map<std::string, Report> by_step;
    for (const auto& r : reports) by_step[r.body.value("step", "")] = r;
    return by_step;
  }

  static const Value& value_of(const std::map<std::string, Report>& reports, const std::string& step) {
    static const Value missing;
    const auto found = reports.find(step);
    return found == reports.end() ? missing : found->second.body;
  }

  // Whether the page ran its scenario to the end without an error of its own.
  static ::testing::AssertionResult page_done(const std::map<std::string, Report>& reports) {
    if (reports.contains("page_error")) return ::testing::AssertionFailure() << value_of(reports, "page_error").dump();
    if (!reports.contains("done")) return ::testing::AssertionFailure() << "the page did not finish in time";
    return ::testing::AssertionSuccess();
  }

  fs::path data_dir() const { return home_.path() / "data"; }

  static inline bool payloads_made_ = false;
  testing::Xvfb xvfb_;
  testing::TempDir home_;
  testing::VendorDouble api_;
  std::optional<int> exit_code_;
  std::string hub_log_;
  std::string skipped_;
};

#define ZENTARIX_SKIP_IF_UNAVAILABLE() \
  do {                                 \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_; \
  } while (false)

TEST_F(WindowRoundTrip, SignsInListsInstallsAndUninstallsThroughThePage) {
  const auto reports = run_page(kSignedLicense);
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const Value& info = value_of(reports, "hub_info");
  ASSERT_TRUE(info.value("ok", false)) << info.dump();
  EXPECT_EQ(info["value"]["api_base"], api_.base_url());  // trailing "/" removed
  EXPECT_EQ(info["value"]["version"], "1.0.17");

  const Value& before = value_of(reports, "session_before");
  ASSERT_TRUE(before.value("ok", false)) << before.dump();
  EXPECT_TRUE(before["value"].is_null());

  const Value& login = value_of(reports, "login");
  ASSERT_TRUE(login.value("ok", false)) << login.dump();
  EXPECT_EQ(login["value"]["email"], kEmail);
  EXPECT_FALSE(login["value"].contains("token"));

  const Value& library = value_of(reports, "library");
  ASSERT_TRUE(library.value("ok", false)) << library.dump();
  const std::string listed = library["value"].dump();
  EXPECT_THAT(listed, HasSubstr(kSignedLicense));
  EXPECT_THAT(listed, HasSubstr(kUnsignedLicense));

  const Report& install = reports.at("install");
  ASSERT_TRUE(install.body.value("ok", false)) << install.body.dump();
  const Value& installed = install.body["value"];
  EXPECT_EQ(installed["license_id"], kSignedLicense);
  EXPECT_EQ(installed["installed_version"], "3.1.4");
  EXPECT_EQ(installed["install_dir"], (data_dir() / "Programs" / "Window Signed").string());
  EXPECT_TRUE(install.executable_present) << "no executable on disk when the install answered";
  // The copy is the signed payload, byte for byte.
  EXPECT_TRUE(install.executable_bytes ==
              testing::read_file(fs::path(ZENTARIX_E2E_TRUST_DIR) / "window-signed.exe"));
  EXPECT_TRUE(install.install_dir_present);
  const Value& after_install = value_of(reports, "library_after_install");
  ASSERT_TRUE(after_install.value("ok", false)) << after_install.dump();

  const Report& uninstall = reports.at("uninstall");
  ASSERT_TRUE(uninstall.body.value("ok", false)) << uninstall.body.dump();
  EXPECT_FALSE(fs::exists(data_dir() / "Programs" / "Window Signed"));

  const Value& again = value_of(reports, "uninstall_again");
  EXPECT_FALSE(again.value("ok", true)) << again.dump();
  EXPECT_THAT(again.value("error", ""), HasSubstr("is not installed locally"));

  // The stored session and the installed-apps file live in the isolated home.
  EXPECT_TRUE(fs::exists(data_dir() / "Zentarix" / "hub-session.json"));
  ASSERT_TRUE(fs::exists(data_dir() / "Zentarix" / "hub-installed.json"));
  EXPECT_THAT(testing::read_file(data_dir() / "Zentarix" / "hub-installed.json"),
              ::testing::Not(HasSubstr(kSignedLicense)));

  // The page ended the program through the shell; its code is the process's.
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

TEST_F(WindowRoundTrip, AnUnsignedPayloadIsRefusedAndLeavesNothingBehind) {
  const auto reports = run_page(kUnsignedLicense);
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(reports.contains("done")) << "the page did not finish in time";

  const Value& login = value_of(reports, "login");
  ASSERT_TRUE(login.value("ok", false)) << login.dump();

  const Value& install = value_of(reports, "install");
  EXPECT_FALSE(install.value("ok", true)) << install.dump();
  EXPECT_THAT(install.value("error", ""), StartsWith("Refusing to install \""));
  EXPECT_THAT(install.value("error", ""), HasSubstr("window-unsigned.exe"));
  EXPECT_FALSE(fs::exists(data_dir() / "Programs" / "Window Unsigned" / "window-unsigned.exe"));

  const Value& uninstall = value_of(reports, "uninstall");
  EXPECT_FALSE(uninstall.value("ok", true)) << uninstall.dump();
  EXPECT_THAT(uninstall.value("error", ""), HasSubstr("is not installed locally"));
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

// The hub's own page, as a user meets it.

TEST_F(WindowRoundTrip, TheRealPageSaysInOneSentenceThatThePasswordIsWrong) {
  const auto reports = run_real_page("wrong-password");
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const Value& refused = value_of(reports, "sign_in_refused")["value"];
  EXPECT_EQ(refused["sentence"], "The email address or password is not right.");
  // The command's whole text stays behind a closed "Details".
  EXPECT_EQ(refused["summary"], "Details");
  EXPECT_EQ(refused["details_open"], false);
  EXPECT_EQ(refused["details"], "HTTP 401 /v1/end-user/login: {\"error\":\"invalid email or password\"}");
  EXPECT_EQ(refused["library_shown"], false);
  EXPECT_FALSE(fs::exists(data_dir() / "Zentarix" / "hub-session.json"));
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

TEST_F(WindowRoundTrip, TheRealPageShowsARunningInstallInItsRowOnly) {
  const auto reports = run_real_page("install-running");
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const Value& running = value_of(reports, "install_running")["value"];
  EXPECT_EQ(running["row_busy"], "true");
  EXPECT_EQ(running["button_disabled"], true) << "a second click must not start a second install";
  EXPECT_EQ(running["button_text"], "Installing…");
  EXPECT_EQ(running["button_label"], "Installing Window Signed");
  EXPECT_EQ(running["spinner"], true);
  // The other app's row stays usable meanwhile.
  EXPECT_EQ(running["other_disabled"], false);
  EXPECT_EQ(running["other_text"], "Install");

  const Value& done = value_of(reports, "install_done")["value"];
  EXPECT_TRUE(done["row_busy"].is_null()) << done.dump();
  EXPECT_EQ(done["button_text"], "Uninstall");
  EXPECT_EQ(done["note"], "Installed version 3.1.4.");
  // The install folder is shown whole (shortened on screen only).
  const std::string install_dir = (data_dir() / "Programs" / "Window Signed").string();
  EXPECT_EQ(done["install_dir_title"], install_dir);
  EXPECT_EQ(done["install_dir_text"], install_dir);
  EXPECT_TRUE(fs::exists(fs::path(install_dir) / "window-signed.exe"));
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

// Texts the page is given while doing `action`, and the sentence it must show.
struct MessageCase {
  std::string action;
  std::string text;
  std::string sentence;
};

// Every kind of error text an install's download step answers with (the
// installer core's download and the HTTP client under it, with libcurl's
// own wording where it adds one), the manifest request's transport texts
// for contrast, and failures to write the download on this computer.
std::vector<MessageCase> install_message_table() {
  const std::string get = "GET https://downloads.zentarix.test/apps/window-signed.exe: ";
  const std::string unreachable = "The download server cannot be reached. Check your internet connection.";
  const std::string slow = "The download server took too long to answer. Try again later.";
  const std::string broke_off = "The connection to the download server broke off during the download. Try again.";
  const std::string status_tail =
      " — most likely the per-license download cap is reached or the session expired. Contact the vendor "
      "for help.";
  const std::string refused = ". It refused this download; if that happens again, contact the app's vendor.";
  const std::string not_saved = "The download could not be saved on this computer.";
  const std::string service_unreachable = "The Zentarix service cannot be reached. Check your internet connection.";
  return {
      // Before any answer of the download host.
      {"install", get + "error sending request: Failed to connect to downloads.zentarix.test port 443 after 3 ms: "
                        "Couldn't connect to server", unreachable},
      {"install", get + "error sending request: Could not resolve host: downloads.zentarix.test", unreachable},
      {"install", get + "error sending request: Recv failure: Connection reset by peer", unreachable},
      {"install", get + "error sending request: Empty reply from server", unreachable},
      {"install", get + "error sending request: Failed to connect to downloads.zentarix.test port 443 after 30001 "
                        "ms: Timeout was reached", slow},
      {"install", get + "timed out waiting for the response headers after 600s", slow},
      {"install", get + "error sending request: SSL certificate problem: unable to get local issuer certificate",
       "The download server's secure connection could not be verified."},
      // In the body.
      {"install", "read response body: error reading response body: transfer closed with 1616 bytes remaining to read",
       broke_off},
      {"install", "read response body: error reading response body: Recv failure: Connection reset by peer", broke_off},
      {"install", "read response body: error reading response body: OpenSSL SSL_read: error:0A000126:SSL "
                  "routines::unexpected eof while reading, errno 0", broke_off},
      {"install", "read response body: timed out reading the response body: no data arrived for 600s", slow},
      // The download host's status, said as it is, with advice by class.
      {"install", "download URL returned HTTP 503 Service Unavailable" + status_tail,
       "The download server answered 503 Service Unavailable. It has a problem right now; try again later."},
      {"install", "download URL returned HTTP 500 Internal Server Error" + status_tail,
       "The download server answered 500 Internal Server Error. It has a problem right now; try again later."},
      {"install", "download URL returned HTTP 404 Not Found" + status_tail,
       "The download server answered 404 Not Found" + refused},
      {"install", "download URL returned HTTP 403 Forbidden" + status_tail,
       "The download server answered 403 Forbidden" + refused},
      {"install", "download URL returned HTTP 499 <unknown status code>" + status_tail,
       "The download server answered status 499" + refused},
      {"install", "download URL returned HTTP 304 Not Modified" + status_tail,
       "The download server answered 304 Not Modified instead of sending the app. Try again later."},
      // What arrived is not what the manifest announced.
      {"install", "payload integrity check failed (sha256 mismatch).\nExpected: " + std::string(64, 'a') +
                      "\nGot:      " + std::string(64, 'b') +
                      "\nMost likely cause: antivirus quarantined the file mid-download. Add an AV exclusion for "
                      "the install directory and try again.",
       "What the download server sent does not match the app's checksum, so it was not installed. Try again."},
      // This computer's: the download could not be written.
      {"install", "write to disk: No space left on device", not_saved},
      {"install", "write to disk: File too large", not_saved},
      {"install", "create /home/ann/.cache/zentarix-hub-install/payload-0b6f5c1e-2d3a-4c5b-8e9f-0a1b2c3d4e5f.bin: "
                  "Is a directory", not_saved},
      {"install", "create C:\\Users\\Ann\\AppData\\Local\\Temp\\zentarix-hub-install\\payload-0b6f5c1e-2d3a-4c5b-"
                  "8e9f-0a1b2c3d4e5f.bin: Permission denied", not_saved},
      // The manifest request goes to the web API: its failures are the service's.
      {"install", "error sending request: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect to "
                  "server", service_unreachable},
      {"install", "error reading response body: transfer closed with 10 bytes remaining to read", service_unreachable},
      {"install", "timed out waiting for the response headers after 30s",
       "The Zentarix service took too long to answer. Try again later."},
      {"install", "HTTP 503 /v1/public/installer/manifest: {\"error\":\"maintenance\"}",
       "The service has a problem right now. Try again later."},
  };
}

TEST_F(WindowRoundTrip, TheRealPageBlamesTheServerThatFailedAndSaysWhatItAnswered) {
  testing::HttpServer downloads;
  downloads.server().Get("/cut/window-signed.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4000, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               const std::string first(2384, 'c');
                               sink.write(first.data(), first.size());
                               return false;  // the connection closes short of the announced length
                             });
  });
  for (const auto& [path, status] : {std::pair{"/unavailable/window-signed.exe", 503},
                                     std::pair{"/missing/window-signed.exe", 404}}) {
    downloads.server().Get(path, [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
    });
  }
  downloads.start();
  testing::HttpServer closed;
  closed.start();
  const std::string refused_url = closed.url("/window-signed.exe");
  closed.stop();

  struct DownloadCase {
    std::string url;
    std::string sentence;
    std::string details_start;
  };
  const std::vector<DownloadCase> cases = {
      {downloads.url("/cut/window-signed.exe"),
       "The connection to the download server broke off during the download. Try again.",
       "read response body: error reading response body: transfer closed with 1616 bytes remaining to read"},
      {downloads.url("/unavailable/window-signed.exe"),
       "The download server answered 503 Service Unavailable. It has a problem right now; try again later.",
       "download URL returned HTTP 503 Service Unavailable — most likely"},
      {downloads.url("/missing/window-signed.exe"),
       "The download server answered 404 Not Found. It refused this download; if that happens again, contact the "
       "app's vendor.",
       "download URL returned HTTP 404 Not Found — most likely"},
      {refused_url, "The download server cannot be reached. Check your internet connection.",
       "GET " + refused_url + ": error sending request: "},
  };
  // The signed app with its payload at the case's address, a host other
  // than the web API. No case gets as far as the checksum.
  const auto serve_case = [&](std::size_t i) {
    testing::ManifestApp app = signed_app();
    app.download_url = cases[i].url;
    api_.set_manifest_app(kSignedLicense, std::move(app));
  };
  serve_case(0);
  const std::vector<MessageCase> table = install_message_table();
  Value texts = Value::array();
  for (const auto& c : table) texts.push_back(Value{{"action", c.action}, {"text", c.text}});

  const auto reports = run_real_page(
      "download-failures", Value{{"download_cases", cases.size()}, {"message_table", texts}},
      [&](const std::string& step) {
        for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
          if (step == "download_" + std::to_string(i)) serve_case(i + 1);
        }
      });
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    // Each attempt's own note: the one before it went when the attempt began.
    const Value& row = value_of(reports, "download_" + std::to_string(i))["value"];
    EXPECT_EQ(row["sentence"], cases[i].sentence);
    EXPECT_THAT(row.value("details", ""), StartsWith(cases[i].details_start));
    EXPECT_EQ(row["button_text"], "Install");
    EXPECT_EQ(row["on_this_computer"], "Not installed");
  }
  EXPECT_FALSE(fs::exists(data_dir() / "Programs" / "Window Signed" / "window-signed.exe"));

  const Value& sentences = value_of(reports, "message_table")["value"];
  ASSERT_TRUE(sentences.is_array()) << sentences.dump();
  ASSERT_EQ(sentences.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(sentences[i], table[i].sentence) << table[i].text;
  }
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

TEST_F(WindowRoundTrip, TheRealPageDrawsARowFromThisComputerWhenTheLibraryCannotBeReloaded) {
  const auto reports = run_real_page("row-after-local-changes", Value::object(), [this](const std::string& step) {
    if (step == "listed") {
      api_.set_behaviour(testing::Endpoint::library, {.status = 503, .body = R"({"error":"maintenance"})"});
    } else if (step == "installed") {
      api_.stop();  // the uninstall needs no web API; the reload after it finds none
    }
  });
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const std::string install_dir = (data_dir() / "Programs" / "Window Signed").string();
  const Value& installed = value_of(reports, "installed")["value"];
  EXPECT_EQ(installed["library"], "The service has a problem right now. Try again later.");
  EXPECT_EQ(installed["on_this_computer"], "Version 3.1.4" + install_dir);
  EXPECT_EQ(installed["install_dir"], install_dir);
  EXPECT_EQ(installed["button_text"], "Uninstall");
  EXPECT_EQ(installed["note"], "Installed version 3.1.4.");

  ASSERT_TRUE(reports.contains("uninstalled")) << "the row offered no Uninstall after the install";
  const Value& uninstalled = value_of(reports, "uninstalled")["value"];
  EXPECT_EQ(uninstalled["library"], "The Zentarix service cannot be reached. Check your internet connection.");
  EXPECT_EQ(uninstalled["on_this_computer"], "Not installed");
  EXPECT_TRUE(uninstalled["install_dir"].is_null()) << uninstalled.dump();
  EXPECT_EQ(uninstalled["button_text"], "Install");
  EXPECT_EQ(uninstalled["note"], "Uninstalled.");
  EXPECT_FALSE(fs::exists(install_dir));
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

TEST_F(WindowRoundTrip, TheRealPageClearsAMessageWhenWhatItDescribedChanges) {
  const auto reports = run_real_page("stale-messages");
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const Value& seen = value_of(reports, "telemetry_messages")["value"];
  const std::string nothing_to_report = "There is nothing to report: no apps are installed on this computer.";
  // What the heartbeat said, then what the card shows once the state it
  // described has changed.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"signed_out", "You are not signed in. Sign in first."},
      {"after_sign_in", ""},
      {"signed_in", nothing_to_report},
      {"after_install", ""},
      {"installed", "Heartbeat sent: 1 accepted, 0 rejected as unclaimed, 0 rejected as unknown build."},
      {"after_uninstall", ""},
      {"after_switch_off", ""},
      {"switched_off", "Telemetry is switched off, so nothing was sent."},
      {"after_switch_on", ""},
      {"before_sign_out", nothing_to_report},
      {"after_sign_out", ""},
  };
  for (const auto& [moment, text] : expected) EXPECT_EQ(seen[moment], text) << moment;
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

TEST_F(WindowRoundTrip, TheRealPageOffersASignInWithTheAccountsAddressAfterASignOut) {
  constexpr const char* kNewEmail = "window-new@zentarix.test";
  const auto reports = run_real_page("sign-out-form",
                                     Value{{"new_email", kNewEmail}, {"new_password", "window-new-password"}});
  ZENTARIX_SKIP_IF_UNAVAILABLE();
  SCOPED_TRACE("hub standard error:\n" + hub_log_);
  ASSERT_TRUE(page_done(reports));

  const auto expect_sign_in_form = [&](const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(reports.contains(step));
    const Value& form = value_of(reports, step)["value"];
    EXPECT_EQ(form["title"], "Sign in");
    EXPECT_EQ(form["submit"], "Sign in");
    EXPECT_EQ(form["switch"], "Create an account");
    EXPECT_EQ(form["display_name_shown"], false);
    EXPECT_EQ(form["email"], kNewEmail);
    EXPECT_EQ(form["password"], "");
  };
  // Signed out of the account the form had just created.
  expect_sign_in_form("signed_out_after_register");
  // The password typed into that form signs in; it makes no second account.
  const Value& again = value_of(reports, "signed_in_again")["value"];
  EXPECT_EQ(again["signed_in"], true) << again.dump();
  EXPECT_EQ(api_.requests_to(testing::endpoint_path(testing::Endpoint::register_account)).size(), 1u);
  EXPECT_EQ(api_.requests_to(testing::endpoint_path(testing::Endpoint::login)).size(), 1u);
  // Signed out of the same account in a page that opened signed in, with
  // nothing typed into its form.
  expect_sign_in_form("signed_out_after_reload");
  EXPECT_EQ(exit_code_, std::optional<int>(kPageExitCode));
}

}  // namespace
}  // namespace zentarix::hub
