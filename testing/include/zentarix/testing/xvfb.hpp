#pragma once
// An X server of a test program's own (Linux only): Xvfb picks a free display
// itself and tells us its number. Ended when the object goes.
//
//   zentarix::testing::Xvfb xvfb;
//   if (!xvfb.failure.empty()) GTEST_SKIP() << xvfb.failure;
//   // start the window program with DISPLAY=xvfb.display

#include <sys/types.h>

#include <string>

namespace zentarix::testing {

struct Xvfb {
  pid_t pid = 0;
  std::string display;  // ":N"; empty when it could not be started
  std::string failure;  // why not

  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace zentarix::testing
