/*
 * Tests the registry helpers under a per-run key in HKEY_CURRENT_USER: created keys take typed
 * values whose bytes are checked with RegQueryValueExW directly, reopening keeps values, deleting
 * a tree removes only its own branch, and a closed key refuses writes. Each fixture instance makes
 * a unique root and TearDown deletes it, so tests and runs do not see each other's keys.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "win_test_support.hpp"
#include "../../src/registry_values.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes text as little-endian UTF-16 with a two-byte terminator, the byte layout REG_SZ data
// has; u"ab" gives 61 00 62 00 00 00.
Bytes utf16_sz(std::u16string_view text) {
  Bytes out;
  for (const char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

struct Stored {
  DWORD type = 0;
  Bytes data;
};

// What RegQueryValueExW reports for one value, or none.
std::optional<Stored> query(const std::string& key_path, const wchar_t* name) {
  HKEY key = nullptr;
  // Each char is widened one to one, so key paths here are plain ASCII.
  const std::wstring wide_key(key_path.begin(), key_path.end());
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Stored stored;
  DWORD size = 0;
  // The first call passes no buffer and only learns the size; the second reads into a buffer of
  // that size.
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &stored.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    stored.data.resize(size);
    status = RegQueryValueExW(key, name, nullptr, &stored.type, stored.data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return stored;
}

class WinRegistry : public ::testing::Test {
 protected:
  // Made once per fixture instance, so each test gets its own root.
  const std::string root = win_tests::unique_key("registry");
  void TearDown() override { (void)registry_delete_tree(root); }
};

TEST_F(WinRegistry, ValuesArriveWithTheirTypesAndByteSizes) {
  auto key = registry_create_key(root + "\\Uninstall\\Zentarix_0f8e12abcd");
  ASSERT_TRUE(key) << key.error().full_text();
  EXPECT_NE(key->handle(), 0u);
  const Bytes name = utf16_sz(u"Tool (Acme) \u00E9");
  ASSERT_TRUE(registry_set_value(*key, "DisplayName", RegistryType::sz, name));
  // DWORD data is four little-endian bytes: 00 08 00 00 is 0x800, that is 2048.
  ASSERT_TRUE(registry_set_value(*key, "EstimatedSize", RegistryType::dword, {0x00, 0x08, 0x00, 0x00}));
  ASSERT_TRUE(registry_set_value(*key, "NoModify", RegistryType::dword, {1, 0, 0, 0}));
  key->close();
  EXPECT_EQ(key->handle(), 0u);

  const std::string path = root + "\\Uninstall\\Zentarix_0f8e12abcd";
  auto display = query(path, L"DisplayName");
  ASSERT_TRUE(display);
  EXPECT_EQ(display->type, static_cast<DWORD>(REG_SZ));
  // The name has 13 UTF-16 code units; with the terminator that is 14 units, 28 bytes.
  EXPECT_EQ(display->data.size(), 2u * (13 + 1));  // code units plus the terminator
  EXPECT_EQ(display->data, name);
  auto size = query(path, L"EstimatedSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size->data, (Bytes{0x00, 0x08, 0x00, 0x00}));

  auto listed = registry_read_values(path);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // The listing is expected in the order the values were written above.
  EXPECT_EQ((*listed)[0].name, "DisplayName");
  EXPECT_EQ((*listed)[1].name, "EstimatedSize");
  EXPECT_EQ((*listed)[1].type, RegistryType::dword);
  EXPECT_EQ((*listed)[2].name, "NoModify");
}

TEST_F(WinRegistry, ReopeningKeepsValuesAndResettingReplacesThem) {
  auto first = registry_create_key(root + "\\App");
  ASSERT_TRUE(first);
  ASSERT_TRUE(registry_set_value(*first, "Kept", RegistryType::dword, {42, 0, 0, 0}));
  first->close();
  auto again = registry_create_key(root + "\\App");
  ASSERT_TRUE(again);
  // Writing "kept" through a second handle replaces "Kept", and the read as "KEPT" finds it.
  ASSERT_TRUE(registry_set_value(*again, "kept", RegistryType::dword, {7, 0, 0, 0}));  // names ignore case
  again->close();
  auto kept = query(root + "\\App", L"KEPT");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, (Bytes{7, 0, 0, 0}));
}

TEST_F(WinRegistry, DeleteTreeTakesTheKeyAndItsSubKeysOnly) {
  auto sub = registry_create_key(root + "\\App\\Sub\\Deeper");
  ASSERT_TRUE(sub);
  sub->close();
  auto sibling = registry_create_key(root + "\\AppTwo");
  ASSERT_TRUE(sibling);
  sibling->close();

  auto deleted = registry_delete_tree(root + "\\App");
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  EXPECT_FALSE(registry_read_values(root + "\\App"));
  EXPECT_FALSE(registry_read_values(root + "\\App\\Sub\\Deeper"));
  EXPECT_TRUE(registry_read_values(root + "\\AppTwo"));

  // Deleting a key that is already gone fails with the OS error text instead of reporting success.
  auto again = registry_delete_tree(root + "\\App");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().full_text().ends_with("(os error 2)")) << again.error().full_text();
}

TEST_F(WinRegistry, AClosedKeyTakesNoValues) {
  auto key = registry_create_key(root + "\\Closed");
  ASSERT_TRUE(key);
  key->close();
  // After close the handle is zero, so the write fails and the key is left with no values, as the
  // read below shows.
  EXPECT_FALSE(registry_set_value(*key, "X", RegistryType::dword, {1, 0, 0, 0}));
  auto values = registry_read_values(root + "\\Closed");
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
}

}  // namespace
}  // namespace zentarix::platform
