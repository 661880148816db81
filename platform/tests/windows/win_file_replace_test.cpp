// write_file_atomically against a target that someone else holds open: a
// moment's hold delays the replace, a hold that outlasts the retries is
// reported with the old file whole, and our own reads, brief as they are,
// do not make it fail.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zentarix/common/file_read.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An open handle on `file` for as long as it lives.
struct HeldFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HeldFile(const fs::path& file, DWORD share_mode)
      : handle(CreateFileW(file.c_str(), GENERIC_READ, share_mode, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }
  void release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

// The names in `folder`, so that a test sees every temporary file left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_to_text(entry.path().filename()));
  return names;
}

// True once the writer's temporary file for `target` exists: the write is
// under way and its move comes next.
bool temporary_file_exists(const fs::path& target) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((target.native() + L".tmp-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

TEST(WinFileReplace, AReplaceRefusedWhileTheTargetIsHeldSucceedsOnceTheHoldEnds) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "hub-telemetry.json";
  testing::write_file(target, "old");
  // A promise, not a std::latch: GCC 12's atomic wait on mingw-w64 (mutex and
  // condition variable) can miss a wake-up and wait for ever.
  std::promise<void> held;
  std::future<void> hold_taken = held.get_future();
  std::thread holder([&] {
    // Refuses delete, as a scanner's or another program's open may.
    HeldFile hold(target, FILE_SHARE_READ);
    const bool opened = hold.handle != INVALID_HANDLE_VALUE;
    held.set_value();
    if (!opened) return;
    // Let go shortly after the writer has started, so that its first move
    // meets the hold; bounded in case the writer never gets that far.
    for (int i = 0; i < 2000 && !temporary_file_exists(target); ++i) Sleep(1);
    Sleep(20);
  });
  hold_taken.wait();
  const Status written = write_file_atomically(target, "new");
  holder.join();
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"hub-telemetry.json"});
}

TEST(WinFileReplace, AHoldThatOutlastsTheRetriesIsReportedWithTheOldFileWhole) {
  struct Case {
    const char* holder;
    DWORD share_mode;
  };
  // A plain rename never takes the name of an open file, whatever its share
  // mode; so even a reader that shares everything is waited for.
  const Case cases[] = {
      {"an open that refuses delete", FILE_SHARE_READ},
      {"an open that shares read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  const milliseconds short_pauses[] = {milliseconds(1), milliseconds(2), milliseconds(4)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    testing::TempDir temp;
    const fs::path target = temp.path() / "hub-installed.json";
    testing::write_file(target, "old content");
    HeldFile hold(target, c.share_mode);
    ASSERT_NE(hold.handle, INVALID_HANDLE_VALUE);
    const Status written = write_file_atomically(target, "new content", FileAccess::normal, short_pauses);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().full_text().ends_with("(os error 5)")) << written.error().full_text();
    hold.release();
    EXPECT_EQ(testing::read_file(target), "old content");
    // The refused temporary file is gone with the refusal.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"hub-installed.json"});
  }
}

TEST(WinFileReplace, OurReaderDoesNotMakeAReplaceFail) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "hub-session.json";
  // Big enough that each read keeps the file open for a while.
  const auto version = [](int n) { return "version " + std::to_string(n) + "\n" + std::string(32768, 'x'); };
  testing::write_file(target, version(0));
  constexpr int kReplaces = 50;
  std::atomic<bool> writer_done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};
  std::promise<void> reading;
  std::future<void> first_read = reading.get_future();
  std::thread reader([&] {
    // A read every ten milliseconds or so, far more often than the hub reads its
    // files; each read holds the file open for a moment, which the replace
    // has to wait out. Bounded in case the writer hangs.
    for (int i = 0; i < 10000 && !writer_done.load(); ++i) {
      const auto content = read_whole_file(target);
      bool whole = false;
      for (int n = 0; content && n <= kReplaces && !whole; ++n) whole = *content == version(n);
      if (!whole) bad_reads.fetch_add(1);
      if (reads.fetch_add(1) == 0) reading.set_value();
      Sleep(10);
    }
  });
  // Many short pauses rather than the default few growing ones: on a loaded
  // machine a read under Wine keeps the file open for milliseconds, and six
  // tries in a row could each meet one.
  const std::vector<milliseconds> pauses(30, milliseconds(5));
  first_read.wait();
  std::vector<std::string> failures;
  for (int n = 1; n <= kReplaces; ++n) {
    const Status written = write_file_atomically(target, version(n), FileAccess::normal, pauses);
    if (!written) failures.push_back(std::to_string(n) + ": " + written.error().full_text());
  }
  writer_done = true;
  reader.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(bad_reads.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(testing::read_file(target), version(kReplaces));
}

}  // namespace
}  // namespace zentarix::platform
