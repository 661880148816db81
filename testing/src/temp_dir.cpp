#include "zentarix/testing/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "zentarix/platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>

#include <random>
#endif

namespace zentarix::testing {

#ifdef _WIN32
namespace {

// The C runtime has neither mkdtemp nor setenv; create_directory fails on
// an existing name, which makes the random name safe to take.
std::filesystem::path make_temp_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = platform::join_path(std::filesystem::temp_directory_path(),
                                               "zentarix-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("no temporary folder could be created");
}

// Names and values are UTF-8; the narrow Win32 and C runtime calls would
// read them in the ANSI code page.
std::wstring wide_text(const char* utf8) { return platform::path_from_text(utf8).native(); }

// Both the C runtime's copy (getenv) and the process's own block (children,
// GetEnvironmentVariableW); only the latter can hold an empty value.
void setenv(const char* name, const char* value, int) {
  _wputenv_s(wide_text(name).c_str(), wide_text(value).c_str());
  SetEnvironmentVariableW(wide_text(name).c_str(), wide_text(value).c_str());
}
void unsetenv(const char* name) {
  _wputenv_s(wide_text(name).c_str(), L"");
  SetEnvironmentVariableW(wide_text(name).c_str(), nullptr);
}

std::optional<std::string> current_value(const std::string& name) {
  const wchar_t* value = _wgetenv(wide_text(name.c_str()).c_str());
  if (value == nullptr) return std::nullopt;
  return platform::path_to_text(std::filesystem::path(value));
}

}  // namespace
#else
namespace {

std::optional<std::string> current_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace
#endif

TempDir::TempDir() {
#ifdef _WIN32
  path_ = make_temp_dir();
#else
  std::string templ = (std::filesystem::temp_directory_path() / "zentarix-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make the tree writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  previous_ = current_value(name_);
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + platform::path_to_text(path));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(path.c_str(), wide_text(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + platform::path_to_text(path));
  out << content;
}

}  // namespace zentarix::testing
