/*
 * Starts a private Xvfb server for a test and learns its display from the server itself. The
 * constructor hands it the writing end of a pipe through -displayfd, reads the number written
 * there up to a newline and stores it as ":N" in display; on any failure it leaves the reason in
 * failure instead. The destructor stops and reaps the server when one was started.
 */
#include "zentarix/testing/xvfb.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace zentarix::testing {

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure = "pipe failed";
    return;
  }
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", "1280x800x24",
                                "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The server keeps only the writing end, so the read below ends if it dies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    // Reset so that the destructor does not signal a process that never started.
    pid = 0;
    failure = "Xvfb cannot be started (package xvfb)";
    return;
  }
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    failure = "Xvfb did not report a display";
    return;
  }
  display = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace zentarix::testing
