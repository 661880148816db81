/*
 * Redirects the process's stderr descriptor into a pipe until finish() is called, while a
 * background thread drains the pipe into text_. finish() puts the saved descriptor back, which
 * closes the last write end. The reader then sees end of file and can be joined before the text is
 * returned.
 */
#include "zentarix/testing/stderr_capture.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zentarix::testing {
namespace {

#ifdef _WIN32
// The C runtime's names for the POSIX calls used here.
int open_pipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY); }
constexpr int stderr_fd = 2;
#else
int open_pipe(int fds[2]) { return ::pipe(fds); }
constexpr int stderr_fd = STDERR_FILENO;
#endif

}  // namespace

StderrCapture::StderrCapture() {
  int fds[2];
  if (open_pipe(fds) != 0) std::abort();
  read_end_ = fds[0];
  saved_ = ::dup(stderr_fd);
  ::dup2(fds[1], stderr_fd);
  ::close(fds[1]);
  reader_ = std::thread([this] {
    char buffer[4096];
    int n;
    // read returns 0 once every write end is closed, which ends the loop; text_ is read only after
    // finish() has joined this thread.
    while ((n = static_cast<int>(::read(read_end_, buffer, sizeof buffer))) > 0) {
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

std::string StderrCapture::finish() {
  if (saved_ >= 0) {
    ::dup2(saved_, stderr_fd);  // closes the pipe's last write end
    ::close(saved_);
    saved_ = -1;
    reader_.join();
    ::close(read_end_);
  }
  return text_;
}

}  // namespace zentarix::testing
