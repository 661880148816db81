// Child processes through posix_spawn.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "zentarix/common/file_read.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

extern char** environ;

namespace zentarix::platform {
namespace {

// argv/envp arrays that point into strings owned here.
struct CStringArray {
  std::vector<std::string> strings;
  std::vector<char*> pointers;

  explicit CStringArray(std::vector<std::string> items) : strings(std::move(items)) {
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
};

CStringArray argument_vector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> items{program};
  items.insert(items.end(), args.begin(), args.end());
  return CStringArray(std::move(items));
}

bool has_separator(std::string_view program) { return program.find('/') != std::string_view::npos; }

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with no blocked signals and SIGPIPE at its default, even
// when this process changed either.
int reset_signals(posix_spawnattr_t& attributes, short extra_flags) {
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (int e = posix_spawnattr_setsigmask(&attributes, &empty)) return e;
  if (int e = posix_spawnattr_setsigdefault(&attributes, &pipe_only)) return e;
  return posix_spawnattr_setflags(&attributes,
                                  static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                     extra_flags));
}

int spawn(pid_t& pid, const std::string& program, SpawnSetup& setup, CStringArray& argv,
          char* const* envp) {
  if (has_separator(program)) {
    return posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.get(), envp);
  }
  return posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.get(), envp);
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Killed by a signal: the shell's convention, never 0.
  return 128 + WTERMSIG(status);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

Status open_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec keeps these ends out of children started by other threads.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  pipe.read_end = fds[0];
  pipe.write_end = fds[1];
  return {};
}

// Reads both pipes to their end together, so a child that fills one while
// we wait on the other can never stall.
Status drain(Pipe& out, Pipe& err, std::string& out_bytes, std::string& err_bytes) {
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(os_error(errno));
      }
      if (got == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  return {};
}

// This process's environment with `overrides` replacing or adding entries.
CStringArray merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return CStringArray(std::move(entries));
}

// A waiter for this one child, so it leaves no zombie and no other child of
// this process (nor any SIGCHLD handling) is affected. Returns once the
// waiter runs: a restart ends this process right after, and a thread still
// starting then holds memory that AddressSanitizer's leak check cannot see
// yet and reports as leaked.
void reap_in_background(pid_t pid) {
  try {
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    std::thread([pid, running] {
      running->set_value();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    started.wait();
  } catch (const std::system_error&) {
    // Out of threads: the child runs regardless; it stays a zombie until
    // this process ends, which is better than failing a started program.
  }
}

// Starts the file at `file` itself (never looked up on PATH) with the
// arguments `name` and `args` and this process's environment, and leaves the
// child to a background waiter.
Status start_not_waited(const char* file, const std::string& name,
                        const std::vector<std::string>& args) {
  SpawnSetup setup;
  if (int e = reset_signals(setup.attributes, 0)) return fail(os_error(e));
  auto argv = argument_vector(name, args);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, file, &setup.actions, &setup.attributes, argv.get(), environ)) {
    return fail(os_error(e));
  }
  reap_in_background(pid);
  return {};
}

// This process's arguments, its program name first.
Result<std::vector<std::string>> own_arguments() {
  const auto cmdline = read_whole_file("/proc/self/cmdline");
  if (!cmdline) return fail(os_error(cmdline.error()));
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < cmdline->size();) {
    const auto end = cmdline->find('\0', start);
    arguments.push_back(cmdline->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace

Result<ChildOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env_overrides) {
  Pipe out;
  Pipe err;
  if (auto made = open_pipe(out); !made) return fail(made.error());
  if (auto made = open_pipe(err); !made) return fail(made.error());

  SpawnSetup setup;
  auto& actions = setup.actions;
  int e = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  if (e == 0) e = reset_signals(setup.attributes, 0);
  if (e != 0) return fail(os_error(e));

  auto argv = argument_vector(program, args);
  auto envp = merged_environment(env_overrides);
  pid_t pid = 0;
  if (int spawn_error = spawn(pid, program, setup, argv, envp.get())) {
    return fail(os_error(spawn_error));
  }
  // Only the child keeps the write ends, so EOF arrives when it is done.
  ::close(out.write_end);
  out.write_end = -1;
  ::close(err.write_end);
  err.write_end = -1;

  ChildOutput output{0, {}, {}};
  const Status drained = drain(out, err, output.stdout_bytes, output.stderr_bytes);
  auto exit_code = wait_for_exit(pid);  // reap even when draining failed
  if (!drained) return fail(drained.error());
  if (!exit_code) return fail(exit_code.error());
  output.exit_code = *exit_code;
  return output;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env_overrides) {
  SpawnSetup setup;
  if (int e = reset_signals(setup.attributes, POSIX_SPAWN_SETSID)) return fail(os_error(e));
  auto argv = argument_vector(program.native(), args);
  auto envp = merged_environment(env_overrides);
  pid_t pid = 0;
  if (int e = spawn(pid, program.native(), setup, argv, envp.get())) return fail(os_error(e));
  reap_in_background(pid);
  return {};
}

Status restart_running_program() {
  auto arguments = own_arguments();
  if (!arguments) return fail(arguments.error());
  if (arguments->empty()) return fail("the program's arguments cannot be read");
  const std::string program = (*arguments)[0];
  arguments->erase(arguments->begin());
  // The running program's own file, even if it was started through a link.
  return start_not_waited("/proc/self/exe", program, *arguments);
}

Status start_program(const std::filesystem::path& program) {
  // The bytes of the name as they are on disk; never looked up on PATH.
  return start_not_waited(program.c_str(), program.native(), {});
}

}  // namespace zentarix::platform
