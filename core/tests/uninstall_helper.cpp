// A stand-alone uninstaller for tests: run from inside an install folder with
// "--uninstall DIR", it calls uninstall_app(DIR). When ZENTARIX_TEST_REPORT
// names a file, it appends one line per log event and one for its result, so
// the test can follow both the original process and its relocated copy.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "zentarix/common/log.hpp"
#include "zentarix/core/uninstall.hpp"

namespace {

void report(const std::string& line) {
  const char* path = std::getenv("ZENTARIX_TEST_REPORT");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write per line: with O_APPEND, lines of two processes never interleave.
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string marker() {
  const char* value = std::getenv("ZENTARIX_UNINSTALL_RELOCATED");
  return value == nullptr ? "unset" : "\"" + std::string(value) + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--uninstall") return 64;
  const std::string who = "marker=" + marker();
  zentarix::log::set_capture_hook([&who](const zentarix::log::Event& event) {
    std::string line = who + " event=" + event.message;
    for (const auto& field : event.fields) {
      if (field.name != "message") line += " " + field.name + "=" + field.value;
    }
    report(line);
  });
  const auto status = zentarix::core::uninstall_app(argv[2]);
  report(who + " dir=" + argv[2] + " result=" + (status ? "ok" : status.error().full_text()));
  return status ? 0 : 1;
}
