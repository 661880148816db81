/*
 * Tests, on a real Windows or Wine user profile, that install_app writes the executable, an
 * install manifest, Start Menu and desktop links and eleven uninstall values under
 * HKEY_CURRENT_USER, and that uninstall_app removes all of them again. The registry helpers here
 * call the Win32 API directly, and sz builds expected REG_SZ bytes by hand, so expectations do not
 * pass through the platform layer's own conversions. Each TEST_F uses the WinAppTest fixture,
 * whose destructor deletes the key and links even when a test stops early. Uninstalls pass 1 ms
 * backoffs to keep runs short. One plain TEST checks install folder template expansion without
 * installing anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <vector>

#include "win_app_fixture.hpp"

namespace zentarix_win_test {
namespace {

namespace core = zentarix::core;
namespace platform = zentarix::platform;
using Bytes = std::vector<std::uint8_t>;

// A registry value's type and raw bytes, exactly as RegQueryValueExW returned them.
struct Stored {
  DWORD type = 0;
  Bytes data;
};

// Each byte becomes one UTF-16 code unit, so this is right only for ASCII; the non-ASCII test
// builds its wide expectations from wide literals instead.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// One value as RegQueryValueExW reports it, or none.
std::optional<Stored> query(const std::string& key_path, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Stored stored;
  DWORD size = 0;
  // The first call passes no buffer, so only the type and byte size come back; the second call
  // reads into a buffer of that size.
  LSTATUS status = RegQueryValueExW(key, wide(name).c_str(), nullptr, &stored.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    stored.data.resize(size);
    status = RegQueryValueExW(key, wide(name).c_str(), nullptr, &stored.type, stored.data.data(), &size);
  }
  RegCloseKey(key);
  // A missing key, a missing value and a failed read all give nullopt, so callers' ASSERT_TRUE
  // catches each of them.
  if (status != ERROR_SUCCESS) return std::nullopt;
  return stored;
}

// Used after uninstalling: a key that can no longer be opened for reading counts as removed.
bool key_exists(const std::string& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The bytes of a REG_SZ value: each UTF-16 unit little-endian, then a two-byte terminator, e.g.
// "ab" gives 61 00 62 00 00 00, which is 2 x (2 + 1) bytes.
Bytes sz(const fs::path& text) {
  Bytes out;
  for (const wchar_t c : text.native()) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Goes through wide, so only for ASCII text.
Bytes sz(const std::string& ascii) { return sz(fs::path(wide(ascii))); }

fs::path local_app_data() { return *platform::known_folder(platform::KnownFolder::local_app_data); }

using WinInstallTest = WinAppTest;

TEST_F(WinInstallTest, TheElevenValuesTheShortcutsAndTheirRemoval) {
  const std::string dir = platform::path_to_text(temp.path() / "Apps" / "Tool");
  auto outcome = install_into(dir);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  const fs::path exe = fs::path(wide(dir)) / L"tool.exe";
  EXPECT_EQ(outcome->exe_path.native(), exe.native());
  EXPECT_EQ(zentarix::testing::read_file(exe), "MZ payload bytes");

  // The uninstall command is expected to run the installer kept under LocalAppData\Zentarix rather
  // than anything in the app folder.
  const fs::path central = local_app_data() / L"Zentarix" / L"ZentarixInstaller.exe";
  struct Expected {
    const char* name;
    DWORD type;
    Bytes data;
  };
  // EstimatedSize comes from the fixture's estimated_size_kb of 2048 = 0x800, stored little-endian
  // as 00 08 00 00; DisplayName is the app name followed by the publisher in parentheses.
  const Expected values[] = {
      {"DisplayName", REG_SZ, sz(manifest.app.name + " (ZentarixTests)")},
      {"DisplayVersion", REG_SZ, sz(std::string("2.1.0"))},
      {"Publisher", REG_SZ, sz(std::string("ZentarixTests"))},
      {"InstallLocation", REG_SZ, sz(fs::path(wide(dir)))},
      {"UninstallString", REG_SZ,
       sz(fs::path(L"\"" + central.native() + L"\" --uninstall \"" + wide(dir) + L"\""))},
      {"DisplayIcon", REG_SZ, sz(exe)},
      {"EstimatedSize", REG_DWORD, {0x00, 0x08, 0x00, 0x00}},
      {"NoModify", REG_DWORD, {1, 0, 0, 0}},
      {"NoRepair", REG_DWORD, {1, 0, 0, 0}},
      {"Comments", REG_SZ, sz(std::string("Installed via Zentarix Installer"))},
      {"URLInfoAbout", REG_SZ, sz(std::string(core::vendor_website_url()))},
  };
  for (const auto& v : values) {
    auto stored = query(app_key(), v.name);
    ASSERT_TRUE(stored) << v.name;
    EXPECT_EQ(stored->type, v.type) << v.name;
    EXPECT_EQ(stored->data, v.data) << v.name;  // REG_SZ: 2 x (code units + 1) bytes
  }
  // Listing every value makes an extra or missing value fail the unordered match, not only a wrong
  // one.
  auto listed = platform::registry_read_values(app_key());
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& value : *listed) order.push_back(value.name);
  // Exactly these; the registry defines no enumeration order (Wine lists by name).
  EXPECT_THAT(order, ::testing::UnorderedElementsAre("DisplayName", "DisplayVersion", "Publisher",
                                            "InstallLocation", "UninstallString", "DisplayIcon",
                                            "EstimatedSize", "NoModify", "NoRepair", "Comments",
                                            "URLInfoAbout"));

  const fs::path start_menu =
      core::start_menu_programs_folder(*platform::known_folder(platform::KnownFolder::roaming_app_data)) /
      link_name();
  const fs::path desktop = *platform::known_folder(platform::KnownFolder::desktop) / link_name();
  // Both links must resolve to the installed exe; the comparison ignores ASCII letter case.
  for (const auto& link : {start_menu, desktop}) {
    auto target = platform::read_shell_link_target(link);
    ASSERT_TRUE(target) << link.string() << ": " << target.error().full_text();
    EXPECT_TRUE(same_path_text(target->native(), exe.native())) << target->string();
  }

  // Removal is driven only by the install folder; afterwards the key, both links and the folder
  // itself must be gone.
  auto removed = core::uninstall_app(fs::path(wide(dir)), {.first_backoff = std::chrono::milliseconds(1),
                                                          .after_kill = std::chrono::milliseconds(1)});
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(key_exists(app_key()));
  EXPECT_FALSE(fs::exists(start_menu));
  EXPECT_FALSE(fs::exists(desktop));
  EXPECT_FALSE(fs::exists(fs::path(wide(dir))));
}

// The one name Win32 lists for `path` (FindFirstFileW), or none.
std::optional<std::wstring> name_on_disk(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  return std::wstring(found.cFileName);
}

// Name, publisher, executable and folder all carry accented and CJK characters, which must survive
// into file names, link names and registry text.
TEST_F(WinInstallTest, NamesOutsideAsciiReachTheDiskTheLinksAndTheRegistry) {
  manifest.app.name = utf8(u8"Zentarix T\u00EBst \u65E5\u672C ") + tag;
  manifest.app.publisher = utf8(u8"\u00C9diteur \u65E5\u672C");
  executable = utf8(u8"t\u00F6\u00F6l \u65E5\u672C.exe");
  const std::wstring app_name = L"Zentarix T\u00EBst \u65E5\u672C " + wide(tag);
  const std::wstring exe_name = L"t\u00F6\u00F6l \u65E5\u672C.exe";
  // Built from wide text only, so the expectation never passes through our conversions.
  const std::wstring dir_wide = temp.path().native() + L"\\Caf\u00E9 \u65E5\u672C\\Zo\u00EB";
  const std::string dir = platform::path_to_text(temp.path()) +
                          utf8(u8"\\Caf\u00E9 \u65E5\u672C\\Zo\u00EB");

  auto outcome = install_into(dir);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_EQ(outcome->install_dir.native(), dir_wide);
  EXPECT_EQ(outcome->exe_path.native(), dir_wide + L"\\" + exe_name);
  EXPECT_EQ(name_on_disk(fs::path(dir_wide + L"\\" + exe_name)), exe_name);
  EXPECT_EQ(zentarix::testing::read_file(fs::path(dir_wide + L"\\" + exe_name)),
            "MZ payload bytes");
  // The install writes install-manifest.json into the install folder next to the executable.
  EXPECT_EQ(name_on_disk(fs::path(dir_wide + L"\\install-manifest.json")),
            L"install-manifest.json");

  const std::wstring roaming =
      platform::known_folder(platform::KnownFolder::roaming_app_data)->native();
  const std::wstring desktop = platform::known_folder(platform::KnownFolder::desktop)->native();
  // Link paths are spelled out by hand here, so the Start Menu location that
  // start_menu_programs_folder gives is checked too.
  const fs::path links[] = {
      fs::path(roaming + L"\\Microsoft\\Windows\\Start Menu\\Programs\\" + app_name + L".lnk"),
      fs::path(desktop + L"\\" + app_name + L".lnk")};
  for (const fs::path& link : links) {
    EXPECT_EQ(name_on_disk(link), app_name + L".lnk") << platform::path_to_text(link);
    auto target = platform::read_shell_link_target(link);
    ASSERT_TRUE(target) << platform::path_to_text(link) << ": " << target.error().full_text();
    EXPECT_TRUE(same_path_text(target->native(), dir_wide + L"\\" + exe_name))
        << platform::path_to_text(*target);
  }

  const fs::path central = local_app_data() / L"Zentarix" / L"ZentarixInstaller.exe";
  // Only the five values that carry non-ASCII text are checked again here.
  const std::pair<const char*, Bytes> values[] = {
      {"DisplayName", sz(fs::path(app_name + L" (\u00C9diteur \u65E5\u672C)"))},
      {"Publisher", sz(fs::path(L"\u00C9diteur \u65E5\u672C"))},
      {"InstallLocation", sz(fs::path(dir_wide))},
      {"UninstallString",
       sz(fs::path(L"\"" + central.native() + L"\" --uninstall \"" + dir_wide + L"\""))},
      {"DisplayIcon", sz(fs::path(dir_wide + L"\\" + exe_name))},
  };
  for (const auto& [name, data] : values) {
    auto stored = query(app_key(), name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ)) << name;
    EXPECT_EQ(stored->data, data) << name;
  }

  // The hub keeps the folder as text and uninstalls from that text.
  auto removed = core::uninstall_app(platform::path_from_text(dir),
                                     {.first_backoff = std::chrono::milliseconds(1),
                                      .after_kill = std::chrono::milliseconds(1)});
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(key_exists(app_key()));
  for (const fs::path& link : links) {
    EXPECT_FALSE(name_on_disk(link)) << platform::path_to_text(link);
  }
  EXPECT_FALSE(name_on_disk(fs::path(dir_wide)));
}

// A ":" in the name would write an alternate data stream of a file named
// "Tool" instead of a link; a folder ending in "\\" would end its quoted
// argument early.
TEST_F(WinInstallTest, ANameWithAColonAndAFolderEndingInABackslash) {
  // The app name becomes e.g. "ZentarixTest T: Pro", and the folder text ends in a backslash.
  manifest.app.name += ": Pro";
  const std::string dir = platform::path_to_text(temp.path() / "Apps" / "Colon") + "\\";
  auto outcome = install_into(dir);
  ASSERT_TRUE(outcome) << outcome.error().full_text();

  // The colon is expected to become "_": dropping the five characters ": Pro" and adding "_
  // Pro.lnk" turns "ZentarixTest T: Pro" into "ZentarixTest T_ Pro.lnk".
  const std::wstring name = wide(manifest.app.name.substr(0, manifest.app.name.size() - 5)) + L"_ Pro.lnk";
  const fs::path desktop = *platform::known_folder(platform::KnownFolder::desktop);
  EXPECT_EQ(name_on_disk(desktop / name), name);
  auto target = platform::read_shell_link_target(desktop / name);
  ASSERT_TRUE(target) << target.error().full_text();

  const fs::path central = local_app_data() / L"Zentarix" / L"ZentarixInstaller.exe";
  const std::wstring dir_wide = platform::path_from_text(dir).native();
  auto stored = query(app_key(), "UninstallString");
  ASSERT_TRUE(stored);
  // The folder's trailing backslash appears doubled before the closing quote: under the Windows
  // argument rules 2n backslashes before a quote give n backslashes and the quote ends the
  // argument, while a single one would escape the quote.
  EXPECT_EQ(stored->data,
            sz(fs::path(L"\"" + central.native() + L"\" --uninstall \"" + dir_wide + L"\\\"")));
  // Split as Windows splits it, the folder comes back whole.
  std::wstring line(reinterpret_cast<const wchar_t*>(stored->data.data()));
  int count = 0;
  wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
  // Expected arguments: the installer path, --uninstall and the folder with its single trailing
  // backslash.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::wstring(args[2]), dir_wide);
  LocalFree(args);

  auto removed = core::uninstall_app(platform::path_from_text(dir),
                                     {.first_backoff = std::chrono::milliseconds(1),
                                      .after_kill = std::chrono::milliseconds(1)});
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(name_on_disk(desktop / name));
}

TEST_F(WinInstallTest, ATemporaryFolderOutsideAsciiIsStillRefused) {
  const std::wstring odd_wide = temp.path().native() + L"\\T\u00EBmp \u65E5\u672C";
  ASSERT_TRUE(CreateDirectoryW(odd_wide.c_str(), nullptr));
  const std::string odd = platform::path_to_text(fs::path(odd_wide));
  zentarix::testing::ScopedEnv tmp("TMP", odd);
  zentarix::testing::ScopedEnv temp_variable("TEMP", odd);
  // A trailing-backslash result from temp_folder confirms the TMP and TEMP overrides are in effect
  // before installing.
  ASSERT_EQ(platform::temp_folder().native(), odd_wide + L"\\");

  // Installing straight into the temporary folder must fail with this message and leave no
  // executable behind.
  auto outcome = install_into(odd);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full_text(),
            "refusing to install into " + odd + ": " + odd + " is the temporary folder");
  EXPECT_FALSE(name_on_disk(fs::path(odd_wide + L"\\tool.exe")));
  // Uninstall refuses the same folder, here with default retry options.
  auto removed = core::uninstall_app(platform::path_from_text(odd));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().full_text(),
            "refusing to uninstall " + odd + ": " + odd + " is the temporary folder");
}

TEST(WinInstallTemplate, ExpandsToBackslashPathsUnderTheKnownFolders) {
  const std::string local = platform::path_to_text(local_app_data());
  const std::string profile = platform::path_to_text(*platform::known_folder(platform::KnownFolder::profile));
  struct Case {
    const char* templ;
    std::string expected;
  };
  // The $HOME prefix matches even when letters follow, so $HOMEX gives profile\X and $HOMEPATH
  // gives profile\PATH; forward or doubled separators become one backslash, a bare $LOCALAPPDATA
  // gains a trailing backslash, a drive after the prefix replaces it, and %VAR% text is left
  // unexpanded.
  const Case cases[] = {
      {"$LOCALAPPDATA\\Vendor\\App", local + "\\Vendor\\App"},
      {"$LOCALAPPDATA//Vendor", local + "\\Vendor"},
      {"$LOCALAPPDATA", local + "\\"},
      {"$HOMEX", profile + "\\X"},
      {"$HOMEPATH\\Tools", profile + "\\PATH\\Tools"},
      {"$HOME/Tools", profile + "\\Tools"},
      {"$LOCALAPPDATA\\D:\\Apps\\Tool", "D:\\Apps\\Tool"},  // a drive replaces the folder
      {"C:\\Apps\\Tool", "C:\\Apps\\Tool"},
      {"%LOCALAPPDATA%\\App", "%LOCALAPPDATA%\\App"},
  };
  for (const auto& c : cases) {
    auto dir = core::expand_install_dir_template(c.templ);
    ASSERT_TRUE(dir) << c.templ << ": " << dir.error().full_text();
    EXPECT_EQ(*dir, c.expected) << c.templ;
  }
}

TEST_F(WinInstallTest, TheHubsDefaultTemplateLandsUnderLocalAppData) {
  // The run's tag keeps this folder apart from other runs under the shared LocalAppData.
  auto outcome = install_into("$LOCALAPPDATA\\ZentarixTests\\" + tag);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_EQ(outcome->install_dir.native(), (local_app_data() / L"ZentarixTests" / wide(tag)).native());
  // A manifest in the expanded folder shows the install really landed there.
  EXPECT_TRUE(fs::exists(outcome->install_dir / L"install-manifest.json"));
  auto removed = core::uninstall_app(outcome->install_dir, {.first_backoff = std::chrono::milliseconds(1),
                                                            .after_kill = std::chrono::milliseconds(1)});
  ASSERT_TRUE(removed) << removed.error().full_text();
  // Uninstalling removes the whole expanded folder.
  EXPECT_FALSE(fs::exists(outcome->install_dir));
}

}  // namespace
}  // namespace zentarix_win_test
