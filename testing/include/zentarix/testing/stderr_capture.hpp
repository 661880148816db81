#pragma once
// Everything written to standard error (file descriptor 2) while a capture
// lives, for tests of what the program logs or reports there.

#include <string>
#include <thread>

namespace zentarix::testing {

// Redirects fd 2 into a pipe for its lifetime; a reader thread drains the
// pipe so that writers never block on a full buffer.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores stderr and returns everything written while captured.
  std::string finish();

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

}  // namespace zentarix::testing
