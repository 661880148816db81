/*
 * Exercises core::install_windows end to end in a sandbox, along with the helpers it uses for the
 * registry key name, the estimated size, the display name, the shortcut names and the central
 * installer path. install_windows copies the payload into the install directory under a fresh
 * name, has the signature checker inspect that copy and then moves it into place as the
 * executable. After that it removes a stale uninstall.exe, writes the Start Menu and Desktop links
 * and writes eleven Add/Remove Programs values. A bad executable option, a failed copy or a
 * refused signature aborts the install and leaves the caller's directory empty. Shortcut, registry
 * and stale-uninstaller failures are only logged, and the install still succeeds. Tests change
 * environment variables such as HOME, PATH and the XDG_ folders to make the platform's folders or
 * tools missing.
 */
#include "zentarix/core/install_windows.hpp"

#include "zentarix/core/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_sandbox.hpp"

namespace zentarix_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

// Independent of the code under test: ASCII text as UTF-16LE plus terminator.
Bytes ascii_sz(std::string_view text) {
  // Each character becomes a low byte followed by a zero high byte, which matches UTF-16LE only
  // for ASCII. For example, "ab" gives 61 00 62 00 00 00.
  Bytes bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  // The two trailing zeros are the UTF-16 terminator, so an empty text still yields two bytes. The
  // empty DisplayName case depends on this.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Each test installs into root/apps/Tool. The fixture creates that directory beforehand because it
// belongs to the caller: after a refusal the install must leave it in place and empty, not remove
// it.
class InstallWindowsTest : public InstallSandbox {
 protected:
  InstallWindowsTest() : dir(root / "apps" / "Tool") { fs::create_directories(dir); }

  // Runs the real install with a manifest built around the given install_options, the sandbox
  // payload and this directory.
  zentarix::Result<core::InstallOutcome> install(Value install_options) {
    return core::install_windows(manifest_with(std::move(install_options)), payload, dir.string());
  }

  // Returns every value under the app's uninstall key in stored order. A key that cannot be read
  // gives an empty list, so the size and order checks fail instead of aborting the test.
  std::vector<platform::RegistryValue> registry_values() const {
    auto values = platform::registry_read_values(app_key());
    if (!values) return {};
    return *values;
  }
  // Returns the data of the first value with that name, or nullopt when the name is absent or the
  // key is unreadable.
  std::optional<Bytes> registry_data(std::string_view name) const {
    for (const auto& value : registry_values()) {
      if (value.name == name) return value.data;
    }
    return std::nullopt;
  }

  fs::path dir;
};

TEST_F(InstallWindowsTest, CopiesPayloadAndReturnsTheOutcome) {
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_EQ(outcome->install_dir, dir);
  EXPECT_EQ(outcome->exe_path, dir / "tool.exe");
  EXPECT_EQ(zentarix::testing::read_file(dir / "tool.exe"), "MZ payload bytes");
  // Checked under a fresh name beside it, which then became the executable.
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].parent_path(), dir);
  EXPECT_EQ(checked[0].extension(), ".exe");
  EXPECT_FALSE(fs::exists(checked[0]));
  // The directory ends with only the executable, so no temporary copy is left beside it.
  EXPECT_THAT(entry_names(dir), ElementsAre("tool.exe"));

  // Both events name the final executable path, not the temporary name that was checked.
  const auto* copied = find_event("payload copied");
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->target, "zentarix_installer_core::install::windows");
  EXPECT_EQ(field_of(*copied, "dest"), (dir / "tool.exe").string());
  ASSERT_NE(find_event("Authenticode signature valid"), nullptr);
  EXPECT_EQ(field_of(*find_event("Authenticode signature valid"), "exe"),
            (dir / "tool.exe").string());
  // Every recorded event, not only the two above, must carry the module's log target.
  for (const auto& event : events) {
    EXPECT_EQ(event.target, core::kInstallWindowsLogTarget) << event.message;
  }
}

TEST_F(InstallWindowsTest, ReplacesTheExecutableOfAnEarlierInstallOfTheSameAppOnly) {
  // A file at the executable path that no install manifest claims for this app makes the copy
  // fail. The message names both paths and the old contents stay untouched.
  zentarix::testing::write_file(dir / "tool.exe", "old build");
  auto foreign = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().full_text(),
            "copy " + payload.string() + " → " + (dir / "tool.exe").string() + ": " +
                (dir / "tool.exe").string() +
                " already exists and was not installed by this hub for this app");
  EXPECT_EQ(zentarix::testing::read_file(dir / "tool.exe"), "old build");

  // The file is made read-only and a manifest claiming it for this app is written, so the second
  // install overwrites it. This shows that the read-only flag does not block the replacement.
  ASSERT_TRUE(platform::set_readonly(dir / "tool.exe", true));
  core::write_install_manifest(dir, manifest_with(options(R"({"executable": "tool.exe"})")));
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  EXPECT_EQ(zentarix::testing::read_file(dir / "tool.exe"), "MZ payload bytes");
  // Listing is in name order, and the hand-written manifest stays beside the new executable.
  EXPECT_THAT(entry_names(dir), ElementsAre("install-manifest.json", "tool.exe"));
}

TEST_F(InstallWindowsTest, WritesTheElevenUninstallValuesInOrder) {
  // The 2048 given here becomes the EstimatedSize DWORD checked below.
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe", "estimated_size_kb": 2048})")));

  const auto values = registry_values();
  std::vector<std::string> names;
  for (const auto& value : values) names.push_back(value.name);
  EXPECT_THAT(names, ElementsAre("DisplayName", "DisplayVersion", "Publisher", "InstallLocation",
                                 "UninstallString", "DisplayIcon", "EstimatedSize", "NoModify",
                                 "NoRepair", "Comments", "URLInfoAbout"));
  // The size is asserted after the names, so the indexed loop below never reads past a short list.
  ASSERT_EQ(values.size(), 11u);

  const std::string exe = (dir / "tool.exe").string();
  // UninstallString runs the central installer under the local data folder with --uninstall and
  // the install directory. Nothing inside the app directory is used.
  const std::string central = (local / "Zentarix" / "ZentarixInstaller.exe").string();
  struct Expected {
    platform::RegistryType type;
    Bytes data;
  };
  // DWORDs are little-endian. EstimatedSize 2048 = 0x800 gives 00 08 00 00, and NoModify and
  // NoRepair are both 1, giving 01 00 00 00.
  const std::vector<Expected> expected{
      {platform::RegistryType::sz, ascii_sz("Tool (Acme)")},
      {platform::RegistryType::sz, ascii_sz("2.1.0")},
      {platform::RegistryType::sz, ascii_sz("Acme")},
      {platform::RegistryType::sz, ascii_sz(dir.string())},
      {platform::RegistryType::sz,
       ascii_sz("\"" + central + "\" --uninstall \"" + dir.string() + "\"")},
      {platform::RegistryType::sz, ascii_sz(exe)},
      {platform::RegistryType::dword, Bytes{0x00, 0x08, 0x00, 0x00}},
      {platform::RegistryType::dword, Bytes{0x01, 0x00, 0x00, 0x00}},
      {platform::RegistryType::dword, Bytes{0x01, 0x00, 0x00, 0x00}},
      {platform::RegistryType::sz, ascii_sz("Installed via Zentarix Installer")},
      {platform::RegistryType::sz, ascii_sz(ZENTARIX_VENDOR_WEBSITE_URL)},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(values[i].type, expected[i].type) << values[i].name;
    EXPECT_EQ(values[i].data, expected[i].data) << values[i].name;
  }

  // The event ties the registry key to the directory that uninstalling will target.
  const auto* written = find_event("Add/Remove Programs row written (routes to central installer)");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(field_of(*written, "reg_key"), app_key());
  EXPECT_EQ(field_of(*written, "uninstall_target"), dir.string());
}

TEST(RegistryKeyName, DropsEveryHyphenAndNothingElse) {
  // Only '-' is removed, including runs at either end. Spaces, backslashes and letters pass
  // through, so "0f8e-12ab-cd" becomes "0f8e12abcd".
  EXPECT_EQ(core::uninstall_registry_key("0f8e-12ab-cd"),
            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentarix_0f8e12abcd");
  EXPECT_EQ(core::uninstall_registry_key("--A b\\c--"),
            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentarix_A b\\c");
}

TEST_F(InstallWindowsTest, EstimatedSizeKeepsTheLow32BitsOfNonNegativeIntegersOnly) {
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  // Integers at or above 2^32 keep their low 32 bits: 4294967297 = 2^32 + 1 gives 1, and 2^64 - 1
  // gives 4294967295. Negatives, fractions (even 2048.0), strings and null give 0.
  const Case cases[] = {
      {"2048", 2048},  {"4294967297", 1}, {"4294967295", 4294967295u},
      {"-5", 0},       {"12.5", 0},       {"2048.0", 0},
      {"\"2048\"", 0}, {"null", 0},       {"18446744073709551615", 4294967295u},
  };
  for (const Case& c : cases) {
    const Value opts =
        options(std::string(R"({"executable": "tool.exe", "estimated_size_kb": )") + c.value + "}");
    EXPECT_EQ(core::estimated_size_kb(opts), c.expected) << c.value;
  }
  // A missing member also gives 0.
  EXPECT_EQ(core::estimated_size_kb(options(R"({"executable": "tool.exe"})")), 0u);

  // And through the registry row itself.
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe", "estimated_size_kb": 4294967297})")));
  // The wrapped value 1 reaches the registry as the little-endian DWORD 01 00 00 00.
  EXPECT_EQ(registry_data("EstimatedSize"), (Bytes{1, 0, 0, 0}));
}

TEST_F(InstallWindowsTest, DisplayNameComesFromTheOptionsWhenItIsAString) {
  struct Case {
    const char* options_json;
    std::string expected;
  };
  // Any string, even an empty one, replaces the default name-with-publisher form. A non-string
  // such as 7 falls back to the default.
  const Case cases[] = {
      {R"({"executable": "tool.exe"})", "Tool (Acme)"},
      {R"({"executable": "tool.exe", "uninstall_display_name": "Tool Pro"})", "Tool Pro"},
      {R"({"executable": "tool.exe", "uninstall_display_name": ""})", ""},
      {R"({"executable": "tool.exe", "uninstall_display_name": 7})", "Tool (Acme)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::uninstall_display_name(manifest_with(options(c.options_json))), c.expected)
        << c.options_json;
  }
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe", "uninstall_display_name": ""})")));
  // The empty name is still written, as just the two-byte terminator.
  EXPECT_EQ(registry_data("DisplayName"), ascii_sz(""));
}

TEST_F(InstallWindowsTest, WritesBothShortcutsToTheExecutable) {
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  // Both links are named after the app name, not the executable, and both point at the installed
  // executable.
  const fs::path start_link = programs() / "Tool.lnk";
  const fs::path desktop_link = desktop / "Tool.lnk";
  EXPECT_EQ(platform::read_shell_link_target(start_link), dir / "tool.exe");
  EXPECT_EQ(platform::read_shell_link_target(desktop_link), dir / "tool.exe");
  ASSERT_NE(find_event("Start Menu shortcut created"), nullptr);
  EXPECT_EQ(field_of(*find_event("Start Menu shortcut created"), "path"), start_link.string());
  ASSERT_NE(find_event("Desktop shortcut created"), nullptr);
  EXPECT_EQ(field_of(*find_event("Desktop shortcut created"), "path"), desktop_link.string());
}

TEST_F(InstallWindowsTest, OnlyTheJsonValueFalseSuppressesAShortcut) {
  struct Case {
    const char* value;
    bool created;
  };
  // Only the JSON literal false suppresses a link. The string "false", 0, null and true all create
  // one.
  const Case cases[] = {
      {"\"false\"", true}, {"0", true}, {"null", true}, {"true", true}, {"false", false}};
  for (const Case& c : cases) {
    // The executable is removed between cases because a leftover file that no manifest claims
    // would make the next copy fail. The links are removed so that existence reflects this case
    // only.
    fs::remove(dir / "tool.exe");
    fs::remove_all(programs());
    fs::remove(desktop / "Tool.lnk");
    const std::string opts =
        std::string(R"({"executable": "tool.exe", "create_start_menu_entry": )") + c.value +
        R"(, "create_desktop_shortcut": )" + c.value + "}";
    ASSERT_TRUE(install(options(opts))) << c.value;
    EXPECT_EQ(fs::exists(programs() / "Tool.lnk"), c.created) << c.value;
    EXPECT_EQ(fs::exists(desktop / "Tool.lnk"), c.created) << c.value;
  }
}

TEST_F(InstallWindowsTest, AFailedStartMenuShortcutDoesNotStopTheRest) {
  // With both variables empty the platform finds no roaming data folder, so only the Start Menu
  // link fails.
  set_env("XDG_CONFIG_HOME", "");
  set_env("HOME", "");  // no RoamingAppData at all
  // The install still succeeds. The failure appears as a warning event, and the Desktop link and
  // all eleven registry values are still written.
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  const auto* warned = find_event("Start Menu shortcut creation failed (continuing)");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(warned->level, zentarix::log::Level::warn);
  EXPECT_EQ(field_of(*warned, "error"), "no AppData dir");
  EXPECT_TRUE(fs::exists(desktop / "Tool.lnk"));
  EXPECT_EQ(registry_values().size(), 11u);
}

TEST_F(InstallWindowsTest, AMissingDesktopFolderIsAWarningOnly) {
  // The Desktop folder points at a path that does not exist, so writing the link fails.
  set_env("XDG_DESKTOP_DIR", (root / "no-such-desktop").string());
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  const auto* warned = find_event("Desktop shortcut creation failed (continuing)");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(field_of(*warned, "error"), "write .lnk");
  // The link writer does not create missing folders.
  EXPECT_FALSE(fs::exists(root / "no-such-desktop"));  // no folder is made for it
  EXPECT_TRUE(fs::exists(programs() / "Tool.lnk"));
  EXPECT_EQ(registry_values().size(), 11u);
}

TEST_F(InstallWindowsTest, ANameWithASeparatorNeedsAnExistingSubFolder) {
  Manifest manifest = manifest_with(options(R"({"executable": "tool.exe"})"));
  // A separator makes the link path one folder deeper, so without the Acme folders the write fails
  // and only a warning is logged.
  manifest.app.name = "Acme/Tool";
  ASSERT_TRUE(core::install_windows(manifest, payload, dir.string()));
  EXPECT_EQ(field_of(*find_event("Start Menu shortcut creation failed (continuing)"), "error"),
            "write .lnk");

  // Events and the executable are reset so that the second install starts clean. It runs once the
  // sub-folders exist, and then both links land inside them.
  events.clear();
  fs::remove(dir / "tool.exe");
  fs::create_directories(programs() / "Acme");
  fs::create_directories(desktop / "Acme");
  ASSERT_TRUE(core::install_windows(manifest, payload, dir.string()));
  EXPECT_TRUE(fs::exists(programs() / "Acme" / "Tool.lnk"));
  EXPECT_TRUE(fs::exists(desktop / "Acme" / "Tool.lnk"));
}

TEST_F(InstallWindowsTest, ALinkThatWouldLeaveItsFolderIsNotWritten) {
  // Each name climbs out of the link folder, so both links are refused with "would lie outside"
  // while the install and its registry values go ahead.
  for (const char* name : {"../../../escaped", "../Tool", "sub/../../x"}) {
    events.clear();
    fs::remove(dir / "tool.exe");
    Manifest manifest = manifest_with(options(R"({"executable": "tool.exe"})"));
    manifest.app.name = name;
    auto outcome = core::install_windows(manifest, payload, dir.string());
    ASSERT_TRUE(outcome) << name;
    for (std::string_view message : {"Start Menu shortcut creation failed (continuing)",
                                     "Desktop shortcut creation failed (continuing)"}) {
      const auto* warned = find_event(message);
      ASSERT_NE(warned, nullptr) << name << ": " << message;
      EXPECT_THAT(*field_of(*warned, "error"), HasSubstr("would lie outside")) << name;
    }
    EXPECT_EQ(registry_values().size(), 11u);
  }
  // None of the names left a link at the place it would have resolved to.
  EXPECT_FALSE(fs::exists(roaming / "Microsoft" / "escaped.lnk"));
  EXPECT_FALSE(fs::exists(programs().parent_path() / "Tool.lnk"));
  EXPECT_FALSE(fs::exists(root / "Tool.lnk"));
  EXPECT_FALSE(fs::exists(root / "x.lnk"));

  // An absolute name would replace the folder outright.
  events.clear();
  fs::remove(dir / "tool.exe");
  Manifest absolute = manifest_with(options(R"({"executable": "tool.exe"})"));
  absolute.app.name = (root / "abs").string();
  // Joining an absolute path would discard the folder, so that name is refused as well and no link
  // appears at root/abs.lnk.
  ASSERT_TRUE(core::install_windows(absolute, payload, dir.string()));
  EXPECT_FALSE(fs::exists(root / "abs.lnk"));
  EXPECT_NE(find_event("Desktop shortcut creation failed (continuing)"), nullptr);
}

TEST(CreateShortcut, TellsBuildAndWriteFailuresApart) {
  zentarix::testing::TempDir temp;
  // A relative target fails while the link is being built, whereas a missing folder fails only
  // when the file is written. Both keep the underlying error as a cause.
  auto relative_target = core::create_shortcut(temp.path(), "a.lnk", "relative/tool.exe");
  ASSERT_FALSE(relative_target);
  EXPECT_EQ(relative_target.error().message, "build ShellLink");
  EXPECT_FALSE(relative_target.error().causes.empty());

  auto missing_folder = core::create_shortcut(temp.path() / "missing", "a.lnk", "/opt/tool.exe");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message, "write .lnk");
  EXPECT_FALSE(missing_folder.error().causes.empty());

  // An absolute target in an existing folder succeeds, and the stored target reads back unchanged.
  ASSERT_TRUE(core::create_shortcut(temp.path(), "a.lnk", "/opt/tool.exe"));
  EXPECT_EQ(platform::read_shell_link_target(temp.path() / "a.lnk"), fs::path("/opt/tool.exe"));
}

TEST_F(InstallWindowsTest, RefusedSignatureDeletesTheCopyAndQuotesTheTrimmedCheckerText) {
  // The checker reports a non-zero code with text padded by spaces, line breaks and a tab. The
  // message quotes it trimmed, inside parentheses.
  checker_result = {2, " \r\n status=NotSigned \xFF\xE2\x80\xA8\n\t"};
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_FALSE(outcome);
  const std::string exe = (dir / "tool.exe").string();
  EXPECT_EQ(outcome.error().message,
            "Refusing to install \"" + exe +
                "\": it is not Authenticode-signed by a trusted publisher (status=NotSigned "
                "\xEF\xBF\xBD). Zentarix Installer only installs code-signed Windows "
                "applications, so unsigned software cannot be installed through it. Ask the "
                "developer to code-sign this app (Replace with Signed Package), then download "
                "it again.");
  // The refusal carries no causes; the checker text is quoted in the message only.
  EXPECT_TRUE(outcome.error().causes.empty());
  EXPECT_TRUE(fs::is_empty(dir));  // the checked copy is gone, the directory is the caller's
  // Nothing after the signature check ran: no registry key, no links and no success event.
  EXPECT_FALSE(platform::registry_read_values(app_key()));
  EXPECT_FALSE(fs::exists(programs() / "Tool.lnk"));
  EXPECT_FALSE(fs::exists(desktop / "Tool.lnk"));
  EXPECT_EQ(find_event("Authenticode signature valid"), nullptr);
}

TEST_F(InstallWindowsTest, ACheckerThatCannotStartFailsAndDeletesTheCopy) {
  // The checker fails to start, so the install reports the spawn step with the start error as its
  // only cause.
  checker_start_error = zentarix::make_error("No such file or directory (os error 2)");
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "spawn powershell Get-AuthenticodeSignature");
  EXPECT_THAT(outcome.error().causes, ElementsAre("No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(InstallWindowsTest, AMissingCheckerProgramIsAStartFailure) {
  platform::set_signature_checker_for_tests({});  // the real checker
  // With PATH set to an empty folder, the real checker's program cannot be found and so cannot
  // start.
  fs::create_directories(root / "empty-bin");
  set_env("PATH", (root / "empty-bin").string());
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "spawn powershell Get-AuthenticodeSignature");
  EXPECT_FALSE(outcome.error().causes.empty());
  EXPECT_FALSE(fs::exists(dir / "tool.exe"));
}

TEST_F(InstallWindowsTest, TheCheckerGetsThePathAsDataNeverAsScriptText) {
  // Quotes, $( ), a backtick and {} would change the meaning if the path were pasted into script
  // text. Here they must reach the file system unchanged.
  const std::string hostile = "we\"ird $(rm -rf x); 'n` {}.exe";
  ASSERT_TRUE(install(Value{{"executable", hostile}}));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].parent_path(), dir);
  // The file name is used exactly as given.
  EXPECT_EQ(zentarix::testing::read_file(dir / hostile), "MZ payload bytes");

  // The script that runs (the platform's) takes the file from its environment.
  const std::string script(platform::authenticode_check_script());
  // The script has no {} placeholder to format a path into. The file comes from an environment
  // variable and is passed through -LiteralPath, so wildcard characters in it are not expanded.
  EXPECT_EQ(script.find("{}"), std::string::npos);
  EXPECT_THAT(script, HasSubstr("Get-AuthenticodeSignature -LiteralPath $env:ZENTARIX_SIGNED_FILE;"));
  // Console output is switched to UTF-8 without a byte order mark before the check prints.
  EXPECT_THAT(script, HasSubstr("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false"));
}

TEST_F(InstallWindowsTest, ExecutableMustBeAStringInsideAnObject) {
  // Each value lacks a string executable inside an object: an absent member, a number, null, an
  // array, null options or a bare string. All of them give the same message.
  for (const char* opts : {R"({})", R"({"executable": 5})", R"({"executable": null})",
                           R"(["tool.exe"])", "null", R"("tool.exe")"}) {
    auto outcome = install(options(opts));
    ASSERT_FALSE(outcome) << opts;
    EXPECT_EQ(outcome.error().message, "install_options.executable missing") << opts;
  }
  // The refusal comes before any copy or signature check.
  EXPECT_TRUE(checked.empty());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(InstallWindowsTest, AnExecutableOutsideTheDirectoryIsRefusedBeforeCopying) {
  const std::string absolute = (root / "elsewhere.exe").string();
  // The list covers absolute, rooted, backslash-rooted, drive-relative and drive-absolute names,
  // parent climbs with either separator, a bare ".." and the empty string.
  for (const std::string& name :
       {absolute, std::string("/tool.exe"), std::string("\\tool.exe"), std::string("C:tool.exe"),
        std::string("c:\\tool.exe"), std::string("../tool.exe"), std::string("..\\tool.exe"),
        std::string("bin/../../tool.exe"), std::string(".."), std::string("")}) {
    auto outcome = install(Value{{"executable", name}});
    ASSERT_FALSE(outcome) << name;
    EXPECT_THAT(outcome.error().message, HasSubstr("must name a file inside the install directory"))
        << name;
  }
  // Nothing was copied into the directory or to any place the names point at.
  EXPECT_TRUE(checked.empty());
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(root / "elsewhere.exe"));
  EXPECT_FALSE(fs::exists(root / "apps" / "tool.exe"));

  // A name inside a sub-folder is fine, but the sub-folder is not made for it.
  EXPECT_FALSE(install(options(R"({"executable": "bin/tool.exe"})")));
  // Once bin exists, the nested name installs and the outcome reports the nested path.
  fs::create_directories(dir / "bin");
  auto nested = install(options(R"({"executable": "bin/tool.exe"})"));
  ASSERT_TRUE(nested) << nested.error().full_text();
  EXPECT_EQ(nested->exe_path, dir / "bin" / "tool.exe");
}

TEST_F(InstallWindowsTest, ACopyFailureNamesBothPaths) {
  // Without a payload the copy fails. The message names source and destination, and the operating
  // system error is kept as the cause.
  fs::remove(payload);
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "copy " + payload.string() + " → " + (dir / "tool.exe").string());
  // The checker was never called.
  EXPECT_THAT(outcome.error().causes, ElementsAre(HasSubstr("(os error 2)")));
  EXPECT_TRUE(checked.empty());
}

TEST_F(InstallWindowsTest, AStaleUninstallerIsRemovedBeforeTheShortcuts) {
  // A leftover uninstall.exe from a per-app uninstaller is deleted, because uninstalling now goes
  // through the central installer.
  zentarix::testing::write_file(dir / "uninstall.exe", "old uninstaller");
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  EXPECT_FALSE(fs::exists(dir / "uninstall.exe"));
  // Asserting that the index is below the event count shows that the event was recorded.
  const auto removed = event_index("removed stale per-app uninstall.exe — using central installer");
  ASSERT_LT(removed, events.size());
  EXPECT_EQ(field_of(events[removed], "path"), (dir / "uninstall.exe").string());
  // The removal is logged before the first shortcut event.
  EXPECT_LT(removed, event_index("Start Menu shortcut created"));
}

TEST_F(InstallWindowsTest, NoStaleUninstallerMeansNoEvent) {
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  EXPECT_EQ(find_event("removed stale per-app uninstall.exe — using central installer"), nullptr);
  EXPECT_EQ(find_event("could not remove stale per-app uninstall.exe (continuing)"), nullptr);
}

TEST_F(InstallWindowsTest, AStaleUninstallerThatCannotGoIsADebugEventOnly) {
  // The path is a non-empty folder, so it cannot be removed.
  fs::create_directories(dir / "uninstall.exe" / "inside");  // a non-empty folder cannot be removed
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  const auto* kept = find_event("could not remove stale per-app uninstall.exe (continuing)");
  ASSERT_NE(kept, nullptr);
  // Failing to remove it is logged at debug level only. The install still completes and writes the
  // registry values.
  EXPECT_EQ(kept->level, zentarix::log::Level::debug);
  EXPECT_THAT(*field_of(*kept, "error"), HasSubstr("os error"));
  EXPECT_EQ(field_of(*kept, "path"), (dir / "uninstall.exe").string());
  EXPECT_EQ(registry_values().size(), 11u);
}

TEST_F(InstallWindowsTest, CentralInstallerFallsBackToTheRunningProgram) {
  EXPECT_EQ(core::central_installer_path(), local / "Zentarix" / "ZentarixInstaller.exe");

  // With both variables empty there is no local data folder, so the path falls back to the running
  // program, read here through /proc/self/exe.
  set_env("XDG_DATA_HOME", "");
  set_env("HOME", "");
  // The UninstallString then quotes that fallback path.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(core::central_installer_path(), self);
  ASSERT_TRUE(install(options(R"({"executable": "tool.exe"})")));
  EXPECT_EQ(registry_data("UninstallString"),
            ascii_sz("\"" + self.string() + "\" --uninstall \"" + dir.string() + "\""));
}

TEST_F(InstallWindowsTest, ARegistryThatCannotBeOpenedIsAWarningOnly) {
  // XDG_STATE_HOME names a plain file rather than a folder, which makes creating the uninstall key
  // fail in this environment.
  zentarix::testing::write_file(root / "state-file", "not a folder");
  set_env("XDG_STATE_HOME", (root / "state-file").string());
  auto outcome = install(options(R"({"executable": "tool.exe"})"));
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  const auto* warned = find_event("Add/Remove Programs registration failed (continuing)");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(warned->level, zentarix::log::Level::warn);
  EXPECT_EQ(field_of(*warned, "error"), "create uninstall key");
  // The registry failure is a warning, and the shortcuts are still written.
  EXPECT_TRUE(fs::exists(desktop / "Tool.lnk"));
}

TEST(ShortcutFileName, CharactersWindowsRefusesInANameBecomeUnderscores) {
  // The characters : < > " | ? * and control characters such as tab and \x01 each become one
  // underscore. Backslash is kept as a folder separator, and non-ASCII letters are kept.
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"Tool", "Tool.lnk"},
      {"Tool: Pro", "Tool_ Pro.lnk"},  // ":" would write an alternate data stream
      {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g.lnk"},
      {"tab\there\x01", "tab_here_.lnk"},
      {"Acme\\Tool", "Acme\\Tool.lnk"},  // a separator still names a sub-folder
      {"\u00C9diteur", "\u00C9diteur.lnk"},
  };
  // Only the name field of AppInfo is set, so the file name depends on nothing else.
  for (const auto& c : cases) {
    core::AppInfo app;
    app.name = c.name;
    EXPECT_EQ(core::shortcut_file_name(app), c.file) << c.name;
  }
}

}  // namespace
}  // namespace zentarix_test
