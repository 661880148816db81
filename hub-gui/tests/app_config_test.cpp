/*
 * Checks the generated application configuration against fixed expectations: identity texts, the
 * single main window, the development URL, the content security policy, the updater settings,
 * package metadata, the window icon, the asset table and the config folder. Most tests read one
 * shared configuration that config() builds once from an empty asset table. Tests that need
 * another build call build_generated_app_config themselves. Texts that depend on the build are
 * spliced in from compile definitions rather than written out. The updater tests decode the base64
 * public key into its two text lines and its binary record, and use OpenSSL to check that the test
 * key files match each other.
 */
#include "zentarix/hub/app_config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/testing/temp_dir.hpp"
#include "zentarix/common/text.hpp"

// The build settings arrive as compile definitions, so that the expected
// texts below follow a build configured with other hosts or another key.

namespace zentarix::hub {
namespace {

const shell::GeneratedAppConfig& config() {
  // The function-local static is built on first use, and every later call returns the same object.
  // The empty braces give an empty asset table, which AssetTableIsMovedIn relies on.
  static const shell::GeneratedAppConfig built = build_generated_app_config({});
  return built;
}

TEST(AppConfig, IdentityTexts) {
  const auto& settings = config().settings;
  EXPECT_EQ(settings.product_name, "Zentarix Hub");
  EXPECT_EQ(settings.version, "1.0.17");
  EXPECT_EQ(settings.identifier, "com.zentarix.hub");
  EXPECT_EQ(settings.frontend_dist, "../frontend/dist");
  EXPECT_EQ(settings.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/icon.ico", "icons/icon.icns"}));
}

TEST(AppConfig, MainWindowDiffersFromTheShellDefaultsOnlyInTitleAndSizes) {
  const auto& windows = config().settings.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& window = windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Zentarix Hub");
  EXPECT_EQ(window.width, 1100.0);
  EXPECT_EQ(window.height, 720.0);
  EXPECT_EQ(window.min_width, 800.0);
  EXPECT_EQ(window.min_height, 520.0);

  // Everything else stays at the shell's default.
  shell::MainWindowSettings expected;
  expected.title = "Zentarix Hub";
  expected.width = 1100;
  expected.height = 720;
  expected.min_width = 800;
  expected.min_height = 520;
  // Both maximum sizes test false, that is, they are unset, so neither dimension is capped.
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);
  // Pairs each flag with its value on a default-constructed MainWindowSettings. A flag the
  // generator changes from the shell default then fails with its index in this list; for example,
  // 0 is create and 13 is skip_taskbar.
  const std::vector<std::pair<bool, bool>> flags = {
      {window.create, expected.create},           {window.visible, expected.visible},
      {window.focus, expected.focus},             {window.resizable, expected.resizable},
      {window.maximizable, expected.maximizable}, {window.minimizable, expected.minimizable},
      {window.closable, expected.closable},       {window.decorations, expected.decorations},
      {window.drag_drop_enabled, expected.drag_drop_enabled},
      {window.center, expected.center},           {window.fullscreen, expected.fullscreen},
      {window.maximized, expected.maximized},     {window.always_on_top, expected.always_on_top},
      {window.skip_taskbar, expected.skip_taskbar},
  };
  for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i].first, flags[i].second) << "flag " << i;
  // The documented effect: created, shown, resizable and maximizable, placed by the system.
  EXPECT_TRUE(window.create && window.visible && window.resizable && window.maximizable);
  EXPECT_FALSE(window.center || window.fullscreen || window.maximized);
}

TEST(AppConfig, FrontendOriginIsParsed) {
  const auto& url = config().settings.dev_url;
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.host, "localhost");
  EXPECT_EQ(url.port, 1420);
  EXPECT_EQ(url.path, "/");
}

TEST(AppConfig, PolicyIsFiveDirectivesInOrder) {
  // Adjacent literals and the definition macros join at compile time into one text, which the
  // policy must match byte for byte.
  const std::string expected =
      "default-src 'self' ipc: " ZENTARIX_IPC_ORIGIN
      "; img-src 'self' data: https:"
      "; style-src 'self' 'unsafe-inline'"
      "; script-src 'self' 'unsafe-inline'"
      "; connect-src 'self' ipc: " ZENTARIX_IPC_ORIGIN " " ZENTARIX_DEFAULT_API_BASE
      " " ZENTARIX_DOCS_ORIGIN;
  const std::string& policy = config().settings.content_security_policy;
  EXPECT_EQ(policy, expected);

  std::vector<std::string> directives;
  // Splits on the two-character separator "; ". When find returns npos, substr with npos - start
  // takes the rest of the text, so the last directive is still kept before the loop breaks. Five
  // directives mean four separators.
  for (std::size_t start = 0;;) {
    const auto end = policy.find("; ", start);
    directives.push_back(policy.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(directives.size(), 5u);
  EXPECT_EQ(directives[1], "img-src 'self' data: https:");
  EXPECT_EQ(directives[2], "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directives[3], "script-src 'self' 'unsafe-inline'");
  // A trailing separator, a trailing space or an empty directive would be caught here even if the
  // split still counted five.
  EXPECT_NE(policy.back(), ';');
  EXPECT_NE(policy.back(), ' ');
  EXPECT_EQ(policy.find(";;"), std::string::npos);
}

TEST(AppConfig, PolicyIgnoresTheApiBaseOverride) {
  // The policy built while the API base is overridden in the environment must equal the one built
  // without the override. The connect-src list therefore comes only from the build setting.
  const std::string before = content_security_policy();
  const auto rebuilt = [] {
    testing::ScopedEnv api_base("ZENTARIX_API_BASE", "https://elsewhere.example");
    return build_generated_app_config({});
  }();
  EXPECT_EQ(rebuilt.settings.content_security_policy, before);
  EXPECT_EQ(before.find("elsewhere"), std::string::npos);
}

TEST(AppConfig, DefaultApiBaseIsTheBuildSettingWithoutTrailingSlash) {
  EXPECT_EQ(default_api_base(), ZENTARIX_DEFAULT_API_BASE);
  // The compiled default is returned verbatim; it must use HTTPS and must not end in a slash.
  EXPECT_TRUE(default_api_base().starts_with("https://"));
  EXPECT_FALSE(default_api_base().ends_with("/"));
}

TEST(AppConfig, UpdaterSettingsAreTheOnlyComponentSettingsWithKeysInOrder) {
  const auto& components = config().settings.component_settings;
  ASSERT_EQ(components.size(), 1u);
  ASSERT_EQ(components.count("updater"), 1u);
  // The compact JSON fixes both the values and the key order: active, dialog, endpoints, pubkey.
  EXPECT_EQ(json::write_compact(components.at("updater")),
            R"({"active":true,"dialog":true,"endpoints":[")" ZENTARIX_DOCS_ORIGIN
            "/hub/" ZENTARIX_UPDATE_FEED_FILE R"("],"pubkey":")" ZENTARIX_UPDATER_PUBKEY R"("})");
  const auto& endpoints = components.at("updater").at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].get<std::string>().starts_with("https://"));
}

// The pubkey is base64 of a two-line minisign public-key file.
struct MinisignFile {
  // The first line of the decoded key file, without its line break.
  std::string comment;
  // The second line, the base64 text of record, with its final line break removed.
  std::string key_line;
  std::vector<std::uint8_t> record;  // "Ed", key id, public key
};

// Decodes the outer base64 into file text and splits it at the first line break. It then drops the
// key line's final newline and decodes that line into the binary record. A failure is reported
// through EXPECT and returns the fields filled so far, so callers check sizes with ASSERT before
// they index.
MinisignFile decode_pubkey(std::string_view pubkey) {
  MinisignFile file;
  auto bytes = base64_decode(pubkey);
  EXPECT_TRUE(bytes) << bytes.error().full_text();
  if (!bytes) return file;
  const std::string text(bytes->begin(), bytes->end());
  // 114 bytes are two 56-character lines, each ending in a newline: 56 + 1 + 56 + 1.
  EXPECT_EQ(text.size(), 114u);
  const auto first_break = text.find('\n');
  EXPECT_NE(first_break, std::string::npos);
  if (first_break == std::string::npos) return file;
  file.comment = text.substr(0, first_break);
  file.key_line = text.substr(first_break + 1);
  EXPECT_TRUE(file.key_line.ends_with('\n'));
  if (!file.key_line.empty()) file.key_line.pop_back();
  auto record = base64_decode(file.key_line);
  EXPECT_TRUE(record) << record.error().full_text();
  if (record) file.record = std::move(*record);
  return file;
}

TEST(UpdaterKey, PubkeyIsTwoMinisignLinesOf56Characters) {
  const std::string pubkey = config().settings.component_settings.at("updater").at("pubkey");
  // 114 bytes encode to 152 base64 characters (114 / 3 = 38 groups of 4). Because 114 is a
  // multiple of 3, no '=' padding appears.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('='), std::string::npos);

  const auto file = decode_pubkey(pubkey);
  EXPECT_EQ(file.comment.size(), 56u);
  EXPECT_EQ(file.key_line.size(), 56u);
  const std::string prefix = "untrusted comment: minisign public key: ";
  ASSERT_TRUE(file.comment.starts_with(prefix)) << file.comment;
  // 42 bytes are 2 for the "Ed" tag, 8 for the key id and 32 for the public key. 42 is also a
  // multiple of 3, and it encodes to the 56-character key line.
  ASSERT_EQ(file.record.size(), 42u);
  EXPECT_EQ(file.record[0], 'E');
  EXPECT_EQ(file.record[1], 'd');

  // The comment shows the key id as a little-endian 64-bit number in hex.
  const std::vector<std::uint8_t> key_id(file.record.rbegin() + 32, file.record.rbegin() + 40);
  const std::string key_id_hex = hex_encode(key_id, HexDigits::upper);
  EXPECT_EQ(file.comment.substr(prefix.size()), key_id_hex);
}

// Reads the whole file as bytes. A missing file yields an empty string, which the callers' size
// checks then catch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UpdaterKey, TestKeyFilesFormOnePair) {
  const std::filesystem::path keys = ZENTARIX_TEST_KEYS_DIR;
  const std::string public_file = read_file(keys / "test-updater.pub");
  ASSERT_EQ(public_file.size(), 114u);
  // The public file is re-encoded so that it passes through the same decoder as the configured
  // key.
  const auto file = decode_pubkey(base64_encode(public_file));
  ASSERT_EQ(file.record.size(), 42u);

  const std::string pem = read_file(keys / "test-updater.pem");
  // The OpenSSL free functions serve as deleters, so the buffer and the key are released on every
  // exit, including a failed ASSERT.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  ASSERT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_ED25519);
  std::vector<std::uint8_t> derived(32);
  std::size_t length = derived.size();
  // length starts at 32, the buffer size, which holds an Ed25519 public key. The call returns 1 on
  // success.
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), derived.data(), &length), 1);
  // Offset 10 skips the 2-byte tag and the 8-byte key id, which leaves the 32 key bytes to compare
  // with the key derived from the PEM.
  EXPECT_EQ(std::vector<std::uint8_t>(file.record.begin() + 10, file.record.end()), derived);
}

TEST(AppConfig, PackageIdentity) {
  const auto& package = config().package;
  EXPECT_EQ(package.name, "Zentarix Hub");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 17u);
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_TRUE(package.build_metadata.empty());
  ASSERT_EQ(package.authors.size(), 1u);
  const std::string& author = package.authors.front();
  // The single author must take the form name <address>: a non-empty name before " <", an '@'
  // after it and a closing '>'.
  const auto open = author.find(" <");
  ASSERT_NE(open, std::string::npos) << author;
  EXPECT_GT(open, 0u);
  EXPECT_TRUE(author.ends_with(">"));
  EXPECT_NE(author.find('@', open), std::string::npos);
  EXPECT_TRUE(package.description.starts_with("Zentarix Hub - ")) << package.description;
  EXPECT_EQ(package.package_name, "zentarix-hub-gui");
}

TEST(AppConfig, WindowIconIsTheCompiledInImageReferencedInPlace) {
  const auto& icon = config().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Equal data pointers show that the configuration refers to the compiled-in pixels rather than
  // holding its own copy.
  EXPECT_EQ(icon.rgba.data(), window_icon_rgba().data());
  // Pixels are row-major, and byte 3 of each is alpha. For example, (16, 16) is at (16 * 32 + 16)
  // * 4 + 3 = 2115.
  auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);  // rounded corners are transparent
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(AppConfig, AssetTableIsMovedIn) {
  shell::AssetTable assets;
  assets.files["index.html"] = {'<', 'p', '>'};
  assets.global_csp_hashes = {"'sha256-x'"};
  const auto built = build_generated_app_config(std::move(assets));
  // The moved-in table must come out unchanged in the built configuration.
  EXPECT_EQ(built.assets.files.at("index.html"), (std::vector<std::uint8_t>{'<', 'p', '>'}));
  EXPECT_EQ(built.assets.global_csp_hashes, (std::vector<std::string>{"'sha256-x'"}));

  // The shared config() was built from an empty table, so all three parts stay empty.
  const auto& empty = config().assets;
  EXPECT_TRUE(empty.files.empty());
  EXPECT_TRUE(empty.global_csp_hashes.empty());
  EXPECT_TRUE(empty.page_csp_hashes.empty());
}

TEST(AppConfig, ConfigFolderIsThisPackagesSourceFolder) {
  ASSERT_TRUE(config().config_folder);
  const std::filesystem::path folder = *config().config_folder;
  // The folder must equal the compiled-in definition, and it must end in hub-gui.
  EXPECT_EQ(*config().config_folder, ZENTARIX_CONFIG_FOLDER);
#ifdef _WIN32
  // A cross build compiles in the build machine's folder, which has no drive.
  EXPECT_TRUE(folder.has_root_directory());
#else
  EXPECT_TRUE(folder.is_absolute());
#endif
  EXPECT_EQ(folder.filename(), "hub-gui");
}

}  // namespace
}  // namespace zentarix::hub
