#pragma once
// Test helpers: a temporary folder removed at the end of a test, and an
// environment variable set (or unset) for the duration of a test.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zentarix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Whole-file helpers for tests.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// std::fopen for a path of any characters (Windows: _wfopen); null on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace zentarix::testing
