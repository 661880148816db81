#include "zentarix/core/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "install_sandbox.hpp"

namespace zentarix_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class InstallAppTest : public InstallSandbox {
 protected:
  // Options that install "tool.exe" under the given template.
  static Value options_for(const std::string& dir_template) {
    return Value{{"executable", "tool.exe"}, {"default_install_dir_template", dir_template}};
  }
  zentarix::Result<core::InstallOutcome> install_under(const std::string& dir_template) {
    return core::install_app(manifest_with(options_for(dir_template)), payload);
  }
};

TEST_F(InstallAppTest, TemplatePrefixesResolveToTheirFolders) {
  struct Case {
    std::string dir_template;
    std::string expected;
  };
  const std::string l = local.string();
  const std::string h = home.string();
  const std::vector<Case> cases{
      {"$LOCALAPPDATA/Vendor/App", l + "/Vendor/App"},
      {"$LOCALAPPDATA\\Vendor", l + "/Vendor"},
      {"$LOCALAPPDATA//Vendor", l + "/Vendor"},
      {"$LOCALAPPDATA/\\/Vendor", l + "/Vendor"},
      {"$LOCALAPPDATA", l + "/"},
      {"$HOME", h + "/"},
      {"$HOME/Tools", h + "/Tools"},
      {"$HOMEX", h + "/X"},
      {"$HOMEPATH/Tools", h + "/PATH/Tools"},
      // No prefix: used exactly as written.
      {"$localappdata/App", "$localappdata/App"},
      {"%LOCALAPPDATA%/App", "%LOCALAPPDATA%/App"},
      {"$HOM/App", "$HOM/App"},
      {" $HOME/App", " $HOME/App"},
      {"C:\\Apps\\Tool", "C:\\Apps\\Tool"},
      {"/opt/apps/tool", "/opt/apps/tool"},
      {"apps/tool", "apps/tool"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto expanded = core::expand_install_dir_template(c.dir_template);
    ASSERT_TRUE(expanded) << c.dir_template;
    EXPECT_EQ(*expanded, c.expected) << c.dir_template;
  }
}

TEST_F(InstallAppTest, AnAbsoluteLookingRestStaysUnderTheFolder) {
  // Leading separators are dropped before the join, so on this platform (no
  // drives) nothing in the rest can replace the folder.
  auto expanded = core::expand_install_dir_template("$LOCALAPPDATA/" + root.string());
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded, local.string() + root.string());
}

TEST_F(InstallAppTest, AFolderThatCannotBeFoundFailsTheTemplate) {
  set_env("XDG_DATA_HOME", "");
  set_env("HOME", "");
  struct Case {
    std::string dir_template;
    std::string error;
  };
  const std::vector<Case> cases{
      {"$LOCALAPPDATA\\App", "could not resolve $LOCALAPPDATA — no local data dir on this OS"},
      {"$HOME/App", "could not resolve $HOME — no home dir on this OS"},
      {"$HOMEX", "could not resolve $HOME — no home dir on this OS"},
  };
  for (const Case& c : cases) {
    auto expanded = core::expand_install_dir_template(c.dir_template);
    ASSERT_FALSE(expanded) << c.dir_template;
    EXPECT_EQ(expanded.error().message, c.error);
    auto installed = install_under(c.dir_template);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, c.error);
  }
  EXPECT_TRUE(checked.empty());
}

TEST(AppBundleDir, OnlyALowerCaseAppExtensionAfterANameCounts) {
  struct Case {
    const char* dir;
    bool bundle;
  };
  const Case cases[] = {
      {"/apps/Tool.app", true},      {"/apps/Tool.app/", true},
      {"/apps/Tool.app//", true},    {"Tool.app", true},
      {"/apps/a.b.app", true},       {"/apps/Tool.APP", false},
      {"/apps/Tool.App", false},     {"/apps/.app", false},
      {"/apps/Tool.apps", false},    {"/apps/Tool.ap", false},
      {"/apps/Tool", false},         {"/apps.app/Tool", false},
      {"/apps/Tool.app.bak", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(core::is_app_bundle_dir(c.dir), c.bundle) << c.dir;
}

TEST_F(InstallAppTest, InstallsAndRecordsTheManifestByteForByte) {
  Manifest manifest = manifest_with(Value::parse(
      R"({"b": 1, "a": {"d": true, "c": false}, "list": [], "empty": {},
          "executable": "tool.exe", "default_install_dir_template": "$LOCALAPPDATA/Acme/Tool"})"));
  auto outcome = core::install_app(manifest, payload);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  const fs::path dir = local / "Acme" / "Tool";
  EXPECT_EQ(outcome->install_dir, dir);
  EXPECT_EQ(outcome->exe_path, dir / "tool.exe");
  EXPECT_EQ(zentarix::testing::read_file(dir / "tool.exe"), "MZ payload bytes");

  const std::string expected = R"({
  "v": 1,
  "issued_at": "2024-05-01T10:00:00+02:00",
  "expires_at": "2024-05-01T11:00:00Z",
  "license_id": "lic-42",
  "app": {
    "id": "0f8e-12ab-cd",
    "name": "Tool",
    "publisher": "Acme",
    "version": "2.1.0",
    "platform": "windows-x64"
  },
  "payload": {
    "download_url": "https://cdn.example/tool.exe",
    "sha256_hex": null,
    "size_bytes": 16,
    "filename": "tool.exe",
    "artifact_type": "exe"
  },
  "install_options": {
    "a": {
      "c": false,
      "d": true
    },
    "b": 1,
    "default_install_dir_template": "$LOCALAPPDATA/Acme/Tool",
    "empty": {},
    "executable": "tool.exe",
    "list": []
  },
  "protected": null,
  "code_signed": null
})";
  EXPECT_EQ(zentarix::testing::read_file(dir / "install-manifest.json"), expected);
  EXPECT_THAT(entry_names(dir), ElementsAre("install-manifest.json", "tool.exe"));

  auto read_back = core::read_manifest(std::string_view(expected));
  ASSERT_TRUE(read_back) << read_back.error().full_text();
  EXPECT_EQ(*read_back, manifest);
}

TEST_F(InstallAppTest, RecordsOptionalMembersWhenPresent) {
  Manifest manifest = manifest_with(options_for("$LOCALAPPDATA/Tool"));
  manifest.payload.sha256_hex = "ab12";
  manifest.is_protected = true;
  manifest.code_signed = false;
  ASSERT_TRUE(core::install_app(manifest, payload));
  const std::string text = zentarix::testing::read_file(local / "Tool" / "install-manifest.json");
  EXPECT_THAT(text, HasSubstr("\n    \"sha256_hex\": \"ab12\",\n"));
  EXPECT_THAT(text, HasSubstr("\n  \"protected\": true,\n  \"code_signed\": false\n}"));
}

TEST_F(InstallAppTest, LogsTheResolvedDirectory) {
  ASSERT_TRUE(install_under("$HOME/Apps/Tool"));
  const auto* resolved = find_event("resolved install directory");
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->target, "zentarix_installer_core::install");
  EXPECT_EQ(resolved->level, zentarix::log::Level::info);
  EXPECT_EQ(field_of(*resolved, "target_dir"), (home / "Apps" / "Tool").string());
}

TEST_F(InstallAppTest, AnAppDirectoryGetsEverythingButTheRecord) {
  struct Case {
    std::string leaf;
    bool recorded;
  };
  const std::vector<Case> cases{
      {"Tool.app", false}, {"Tool.APP", true}, {".app", true}, {"Tool.apps", true}};
  for (const Case& c : cases) {
    auto outcome = install_under("$LOCALAPPDATA/" + c.leaf);
    ASSERT_TRUE(outcome) << c.leaf << ": " << outcome.error().full_text();
    EXPECT_TRUE(fs::exists(local / c.leaf / "tool.exe")) << c.leaf;
    EXPECT_EQ(fs::exists(local / c.leaf / "install-manifest.json"), c.recorded) << c.leaf;
  }
  EXPECT_TRUE(platform::registry_read_values(app_key()));
  EXPECT_TRUE(fs::exists(programs() / "Tool.lnk"));
}

TEST_F(InstallAppTest, InstallOptionsMustBeAnObjectWithATemplateString) {
  struct Case {
    const char* options_json;
    std::string error;
  };
  const Case cases[] = {
      {"null", "install_options is not an object"},
      {R"(["$HOME/x"])", "install_options is not an object"},
      {R"("$HOME/x")", "install_options is not an object"},
      {R"({"executable": "tool.exe"})", "install_options.default_install_dir_template missing"},
      {R"({"executable": "tool.exe", "default_install_dir_template": null})",
       "install_options.default_install_dir_template missing"},
      {R"({"executable": "tool.exe", "default_install_dir_template": ["$HOME"]})",
       "install_options.default_install_dir_template missing"},
  };
  for (const Case& c : cases) {
    auto outcome = core::install_app(manifest_with(options(c.options_json)), payload);
    ASSERT_FALSE(outcome) << c.options_json;
    EXPECT_EQ(outcome.error().message, c.error) << c.options_json;
  }
  EXPECT_TRUE(fs::is_empty(local));
  EXPECT_TRUE(fs::is_empty(home));
  EXPECT_TRUE(checked.empty());
}

TEST_F(InstallAppTest, ASharedFolderIsRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::string dir_template;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"$LOCALAPPDATA", "is a known folder"},
      {"$LOCALAPPDATA/", "is a known folder"},
      {"$HOME", "is the user's profile folder"},
      {"$HOME/Apps/..", "is the user's profile folder"},
      {roaming.string(), "is a known folder"},
      {desktop.string() + "/", "is a known folder"},
      {tmp.string(), "is the temporary folder"},
      {"/", "is a file-system root"},
      {"$HOME/../../../../../../../../..", "is a file-system root"},
  };
  for (const Case& c : cases) {
    auto outcome = install_under(c.dir_template);
    ASSERT_FALSE(outcome) << c.dir_template;
    EXPECT_THAT(outcome.error().message, HasSubstr("refusing to install into ")) << c.dir_template;
    ASSERT_EQ(outcome.error().causes.size(), 1u);
    EXPECT_THAT(outcome.error().causes[0], HasSubstr(c.reason)) << c.dir_template;
  }
  EXPECT_TRUE(checked.empty());
  for (const fs::path& folder : {local, home, roaming, desktop, tmp}) {
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
  EXPECT_FALSE(platform::registry_read_values(app_key()));
}

TEST_F(InstallAppTest, ASymbolicLinkToTheProfileIsTheProfile) {
  fs::create_directory_symlink(home, root / "home-link");
  auto outcome = install_under((root / "home-link").string());
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().causes, ElementsAre(HasSubstr("is the user's profile folder")));
}

TEST_F(InstallAppTest, ADirectoryThatCannotBeCreatedFails) {
  zentarix::testing::write_file(local / "blocker", "a file where a folder should be");
  auto outcome = install_under("$LOCALAPPDATA/blocker/Tool");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "create install dir " + (local / "blocker" / "Tool").string());
  EXPECT_THAT(outcome.error().causes, ElementsAre(HasSubstr("(os error")));
  EXPECT_TRUE(checked.empty());
}

TEST_F(InstallAppTest, AWindowsStepErrorIsReturnedUnchangedAndTheDirectoryStays) {
  checker_result = {2, "status=HashMismatch"};
  auto outcome = install_under("$LOCALAPPDATA/Acme/Tool");
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message, ::testing::StartsWith("Refusing to install \""));
  EXPECT_TRUE(outcome.error().causes.empty());
  EXPECT_TRUE(fs::is_directory(local / "Acme" / "Tool"));
  EXPECT_TRUE(fs::is_empty(local / "Acme" / "Tool"));
}

TEST_F(InstallAppTest, AFullDiskLosesTheRecordWithAWarningButNotTheInstall) {
  // A file-size limit stands in for a full disk: the payload (16 bytes) fits,
  // the record does not.
  struct SizeLimit {
    rlimit before{};
    void (*handler)(int);
    SizeLimit() : handler(std::signal(SIGXFSZ, SIG_IGN)) {
      getrlimit(RLIMIT_FSIZE, &before);
      rlimit small = before;
      small.rlim_cur = 64;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SizeLimit() {
      setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, handler);
    }
  };
  zentarix::Result<core::InstallOutcome> outcome;
  {
    SizeLimit limit;
    outcome = install_under("$LOCALAPPDATA/Tool");
  }
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_EQ(zentarix::testing::read_file(local / "Tool" / "tool.exe"), "MZ payload bytes");
  EXPECT_THAT(entry_names(local / "Tool"), ElementsAre("tool.exe"));  // no temporary file left
  const auto* warned = find_event(
      "could not write install-manifest.json (continuing); the app cannot be uninstalled until "
      "it is installed again");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(warned->level, zentarix::log::Level::warn);
  EXPECT_EQ(warned->target, "zentarix_installer_core::install");
  EXPECT_EQ(field_of(*warned, "path"), (local / "Tool" / "install-manifest.json").string());
  EXPECT_THAT(*field_of(*warned, "error"), HasSubstr("File too large"));
}

TEST_F(InstallAppTest, AReinstallOfTheSameAppReplacesTheWholeRecord) {
  Manifest earlier = manifest_with(options_for("$LOCALAPPDATA/Tool"));
  earlier.license_id = std::string(10000, 'x');  // a longer record than the new one
  ASSERT_TRUE(core::install_app(earlier, payload));
  const Manifest manifest = manifest_with(options_for("$LOCALAPPDATA/Tool"));
  auto outcome = core::install_app(manifest, payload);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_EQ(zentarix::testing::read_file(local / "Tool" / "install-manifest.json"),
            core::install_manifest_text(manifest));
  EXPECT_THAT(entry_names(local / "Tool"), ElementsAre("install-manifest.json", "tool.exe"));
}

TEST_F(InstallAppTest, TextThatIsNotUtf8StillGivesARecordTheUninstallerCanRead) {
  Manifest manifest = manifest_with(options_for("$LOCALAPPDATA/Tool"));
  manifest.license_id = "bad \xFF byte";
  ASSERT_TRUE(core::install_app(manifest, payload));
  auto read_back = core::read_manifest(
      std::string_view(zentarix::testing::read_file(local / "Tool" / "install-manifest.json")));
  ASSERT_TRUE(read_back) << read_back.error().full_text();
  EXPECT_EQ(read_back->license_id, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(read_back->app, manifest.app);
}

}  // namespace
}  // namespace zentarix_test
