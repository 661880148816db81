#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "../src/registry_values.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ASCII as little-endian UTF-16 with a two-byte terminator: "a" becomes {'a', 0, 0, 0}.
Bytes utf16_sz(std::string_view ascii) {
  Bytes out;
  for (const char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Four little-endian bytes: 2048 is 0x800, giving {0x00, 0x08, 0x00, 0x00}.
Bytes dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

class Registry : public ::testing::Test {
 protected:
  testing::TempDir temp;
  // Both variables point into temp, so the store and any HOME fallback stay inside this test's
  // folder.
  testing::ScopedEnv state{"XDG_STATE_HOME", (temp.path() / "state").string()};
  testing::ScopedEnv home{"HOME", (temp.path() / "home").string()};

  fs::path store_root() const { return temp.path() / "state" / "zentarix-registry" / "HKCU"; }

  RegistryKey open(std::string_view path) {
    auto key = registry_create_key(path);
    EXPECT_TRUE(key) << key.error().full_text();
    // A helper that returns a value cannot use ASSERT, so a failure is flagged with EXPECT and a
    // default-constructed key is returned.
    return key ? std::move(*key) : RegistryKey{};
  }

  void set(const RegistryKey& key, std::string_view name, RegistryType type, const Bytes& data) {
    auto done = registry_set_value(key, name, type, data);
    ASSERT_TRUE(done) << done.error().full_text();
  }

  std::vector<RegistryValue> values(std::string_view path) {
    auto read = registry_read_values(path);
    // A missing key is flagged and read as an empty list; tests that expect absence call
    // registry_read_values directly.
    EXPECT_TRUE(read.has_value()) << "key " << path << " is missing";
    return read.value_or(std::vector<RegistryValue>{});
  }
};

void expect_value(const RegistryValue& value, std::string_view name, RegistryType type,
                  const Bytes& data) {
  EXPECT_EQ(value.name, name);
  EXPECT_EQ(value.type, type) << value.name;
  EXPECT_EQ(value.data, data) << value.name;
}

constexpr std::string_view uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentarix_0f8e12abcd";

TEST_F(Registry, ValuesKeepTheirWriteOrderAndExactBytes) {
  auto key = open(uninstall_key);
  // Embedded zeros, newlines and a 0xFF byte show that data is kept as raw bytes, not as lines of
  // text.
  const Bytes awkward = {0, '\n', 0xFF, 'v', 'a', 'l', 'u', 'e', 's', '\n', 0};
  set(key, "DisplayName", RegistryType::sz, utf16_sz("Tool (Acme)"));
  set(key, "EstimatedSize", RegistryType::dword, dword(2048));
  set(key, "Odd\nname with spaces", RegistryType::sz, awkward);
  set(key, "Empty", RegistryType::sz, {});
  set(key, "", RegistryType::dword, dword(1));
  // Closing zeroes the handle; the values stay readable by path.
  key.close();
  EXPECT_EQ(key.handle(), 0u);

  const auto read = values(uninstall_key);
  ASSERT_EQ(read.size(), 5u);
  expect_value(read[0], "DisplayName", RegistryType::sz, utf16_sz("Tool (Acme)"));
  // Written as dword(2048) and spelled out here to fix the little-endian layout.
  expect_value(read[1], "EstimatedSize", RegistryType::dword, {0x00, 0x08, 0x00, 0x00});
  expect_value(read[2], "Odd\nname with spaces", RegistryType::sz, awkward);
  expect_value(read[3], "Empty", RegistryType::sz, {});
  // An empty name is a value of its own, apart from every other name.
  expect_value(read[4], "", RegistryType::dword, dword(1));
}

TEST_F(Registry, ResettingAValueReplacesItInPlace) {
  auto key = open("Software\\Vendor");
  set(key, "A", RegistryType::sz, utf16_sz("a"));
  set(key, "B", RegistryType::sz, utf16_sz("b"));
  set(key, "C", RegistryType::sz, utf16_sz("c"));
  set(key, "B", RegistryType::dword, dword(7));
  set(key, "b", RegistryType::sz, utf16_sz("lower"));  // names compare exactly on Linux

  const auto read = values("Software\\Vendor");
  // Four values, not five: setting B again replaced it where it stood and changed its type, while
  // b was added at the end.
  ASSERT_EQ(read.size(), 4u);
  expect_value(read[0], "A", RegistryType::sz, utf16_sz("a"));
  expect_value(read[1], "B", RegistryType::dword, dword(7));
  expect_value(read[2], "C", RegistryType::sz, utf16_sz("c"));
  expect_value(read[3], "b", RegistryType::sz, utf16_sz("lower"));
}

TEST_F(Registry, ReopeningAKeyKeepsItsValues) {
  auto first = open("Software\\Vendor\\App");
  set(first, "Kept", RegistryType::dword, dword(42));
  first.close();
  auto again = open("Software\\Vendor\\App");
  // Reopening gives a live handle again after the first one was closed.
  EXPECT_NE(again.handle(), 0u);
  set(again, "Added", RegistryType::dword, dword(43));
  const auto read = values("Software\\Vendor\\App");
  ASSERT_EQ(read.size(), 2u);
  expect_value(read[0], "Kept", RegistryType::dword, dword(42));
  expect_value(read[1], "Added", RegistryType::dword, dword(43));
}

TEST_F(Registry, ANewKeyHasNoValuesAndAMissingOneReadsAsNone) {
  open("Software\\Fresh");
  EXPECT_TRUE(values("Software\\Fresh").empty());
  EXPECT_TRUE(values("Software").empty());  // parents are created as keys
  // A key never created reads as nullopt, unlike a created key with no values.
  EXPECT_FALSE(registry_read_values("Software\\Never").has_value());
}

TEST_F(Registry, DeleteTreeRemovesTheKeyItsValuesAndSubKeysOnly) {
  auto parent = open("Software\\Vendor");
  set(parent, "ParentValue", RegistryType::dword, dword(1));
  auto app = open("Software\\Vendor\\App");
  set(app, "V", RegistryType::dword, dword(2));
  auto sub = open("Software\\Vendor\\App\\Sub\\Deeper");
  set(sub, "W", RegistryType::dword, dword(3));
  auto sibling = open("Software\\Vendor\\AppTwo");

  // Deleting App must remove its values and everything below it, but not AppTwo, whose name only
  // begins with App, nor the parent's values.
  auto deleted = registry_delete_tree("Software\\Vendor\\App");
  ASSERT_TRUE(deleted) << deleted.error().full_text();

  EXPECT_FALSE(registry_read_values("Software\\Vendor\\App").has_value());
  EXPECT_FALSE(registry_read_values("Software\\Vendor\\App\\Sub\\Deeper").has_value());
  EXPECT_TRUE(registry_read_values("Software\\Vendor\\AppTwo").has_value());
  const auto kept = values("Software\\Vendor");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "ParentValue");
}

TEST_F(Registry, DeletingAMissingKeyIsANotFoundError) {
  open("Software\\Vendor");
  // A missing child of an existing key and a path with no existing part both fail with the same
  // not-found text.
  for (const auto* path : {"Software\\Vendor\\Missing", "Nothing\\Here"}) {
    auto deleted = registry_delete_tree(path);
    ASSERT_FALSE(deleted) << path;
    EXPECT_EQ(deleted.error().full_text(), "No such file or directory (os error 2)") << path;
  }
  ASSERT_TRUE(registry_delete_tree("Software\\Vendor"));
  // A second delete of the same key is not found either.
  auto twice = registry_delete_tree("Software\\Vendor");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text(), "No such file or directory (os error 2)");
}

TEST_F(Registry, ClosedOrDeletedKeysTakeNoValues) {
  auto closed = open("Software\\Closed");
  closed.close();
  auto after_close = registry_set_value(closed, "X", RegistryType::dword, dword(1));
  ASSERT_FALSE(after_close);
  // The closed key fails with a bad-descriptor error and writes nothing.
  EXPECT_EQ(after_close.error().full_text(), "Bad file descriptor (os error 9)");
  EXPECT_TRUE(values("Software\\Closed").empty());

  auto open_key = open("Software\\Gone");
  ASSERT_TRUE(registry_delete_tree("Software\\Gone"));
  // The handle opened before the delete is still held, yet the write reports the key as not found.
  auto after_delete = registry_set_value(open_key, "X", RegistryType::dword, dword(1));
  ASSERT_FALSE(after_delete);
  EXPECT_EQ(after_delete.error().full_text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(registry_read_values("Software\\Gone").has_value());  // not re-created
}

// Every path below `top`, as text relative to it.
std::set<std::string> tree(const fs::path& top) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    entries.insert(fs::relative(entry.path(), top).string());
  }
  return entries;
}

TEST_F(Registry, HostileKeyNamesStayInsideTheStoreAndStayDistinct) {
  // Names with dots, both kinds of slash, percent escapes, trailing separators, ill-formed bytes
  // and an embedded NUL; the six-character constructor keeps the NUL, which constructing from the
  // bare literal would cut off.
  const std::string names[] = {"..",        "..\\..\\..\\escape", "\\..\\",   ".",
                               "",          "a/../../../escape",  "/etc",     "%2E%2E",
                               "k..",       "values",             "a\\\\b",   "a\\",
                               "Zentarix_\xE9\xFF", "x\\..\\..\\y", std::string("nul\0in", 6)};
  open("Anchor");  // creates the store
  const fs::path outside_marker = temp.path() / "escape";
  // Taken after the store exists, so only entries added for the hostile names are checked below.
  const auto before = tree(temp.path());

  std::uint32_t n = 0;
  for (const auto& name : names) {
    auto key = open(name);
    set(key, "which", RegistryType::dword, dword(n++));
    key.close();
  }
  n = 0;
  // Each name was given its own number, so reading back another number would mean two names share
  // one key.
  for (const auto& name : names) {
    const auto read = values(name);
    ASSERT_EQ(read.size(), 1u) << "key [" << name << "]";
    EXPECT_EQ(read[0].data, dword(n++)) << "key [" << name << "]";
  }

  // Whatever was added lies inside HKCU.
  const auto root_relative = fs::relative(store_root(), temp.path()).string() + "/";
  for (const auto& entry : tree(temp.path())) {
    if (before.contains(entry)) continue;
    EXPECT_TRUE(entry.starts_with(root_relative)) << entry;
  }
  EXPECT_FALSE(fs::exists(outside_marker));

  // Deepest first: deleting ".." also deletes every key below it.
  std::vector<std::string> deepest_first(std::begin(names), std::end(names));
  // Sorted by backslash count, most first, and stable so that equal depths keep their order; a
  // name with three backslashes is deleted before a name with none, so each delete still finds its
  // key.
  std::ranges::stable_sort(deepest_first, std::greater{},
                           [](const std::string& s) { return std::ranges::count(s, '\\'); });
  for (const auto& name : deepest_first) {
    auto deleted = registry_delete_tree(name);
    EXPECT_TRUE(deleted) << "key [" << name << "]: " << deleted.error().full_text();
  }
  // Deleting keys such as "", "." and ".." must leave the store root in place.
  EXPECT_TRUE(fs::exists(store_root()));
  EXPECT_TRUE(values("Anchor").empty());
}

TEST_F(Registry, ADamagedValuesFileIsReportedNotOverwritten) {
  auto key = open("Software\\Damaged");
  set(key, "A", RegistryType::dword, dword(1));
  // Each key path part is a directory prefixed with k, holding that key's values file.
  const auto file = store_root() / "kSoftware" / "kDamaged" / "values";
  ASSERT_TRUE(fs::exists(file));
  testing::write_file(file, "garbage");
  // The write must fail on the unreadable file and leave it as it is, not start a fresh one over
  // it.
  auto write = registry_set_value(key, "B", RegistryType::dword, dword(2));
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().full_text().find("damaged registry values file"), std::string::npos);
  EXPECT_EQ(testing::read_file(file), "garbage");
  // A damaged key also reads as none.
  EXPECT_FALSE(registry_read_values("Software\\Damaged").has_value());
}

TEST_F(Registry, FailsWithoutAPlaceForTheStore) {
  // With neither variable set there is nowhere to put the store; the error wraps the known-folder
  // message in its context.
  testing::ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  auto key = registry_create_key("Software\\Vendor");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().full_text(),
            "locate the registry store: the environment variable HOME is unset or empty");
}

// Used from threads and from the parent process; each call opens its own handle, so writers share
// only the store's files.
void write_many(std::string_view key_path, const std::string& prefix, int count) {
  auto key = registry_create_key(key_path);
  ASSERT_TRUE(key) << key.error().full_text();
  for (int i = 0; i < count; ++i) {
    auto done = registry_set_value(*key, prefix + std::to_string(i), RegistryType::dword,
                                   dword(static_cast<std::uint32_t>(i)));
    ASSERT_TRUE(done) << done.error().full_text();
  }
  key->close();
}

void expect_all_written(const std::vector<RegistryValue>& read,
                        const std::vector<std::string>& prefixes, int count) {
  std::set<std::string> names;
  for (const auto& v : read) names.insert(v.name);
  // The size check catches duplicates and the name check catches lost writes.
  EXPECT_EQ(read.size(), prefixes.size() * static_cast<std::size_t>(count));
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(names.contains(prefix + std::to_string(i))) << prefix << i;
    }
  }
}

TEST_F(Registry, TwoThreadsWritingAtOnceLoseNothing) {
  constexpr int count = 150;
  // Both threads write to the same key at once, so a write that overwrote another's update would
  // show up as a missing name.
  std::thread first(write_many, "Software\\Shared", "first-", count);
  std::thread second(write_many, "Software\\Shared", "second-", count);
  first.join();
  second.join();
  // 300 values in all: 150 for each prefix.
  expect_all_written(values("Software\\Shared"), {"first-", "second-"}, count);
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int count = 150;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No gtest in here: report through the exit status only.
    auto key = registry_create_key("Software\\Shared");
    // Distinct exit codes tell a failed open (2) from a failed write (3).
    if (!key) _exit(2);
    for (int i = 0; i < count; ++i) {
      if (!registry_set_value(*key, "child-" + std::to_string(i), RegistryType::dword,
                              dword(static_cast<std::uint32_t>(i)))) {
        _exit(3);
      }
    }
    // _exit skips the fixture's destructors, so the child neither removes the shared temporary
    // folder nor restores the environment the parent still uses.
    _exit(0);
  }
  // The parent writes to the same key while the child does.
  write_many("Software\\Shared", "parent-", count);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child has exited with status 0, so all its writes are done before the store is read.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  expect_all_written(values("Software\\Shared"), {"parent-", "child-"}, count);
}

}  // namespace
}  // namespace zentarix::platform
