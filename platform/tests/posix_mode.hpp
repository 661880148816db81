#pragma once
// The permission bits of a path itself (a link's own, never its target's),
// for the tests of the Linux stand-ins.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace zentarix::platform {

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace zentarix::platform
