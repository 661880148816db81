/*
 * Builds errors as a message plus a flat list of cause texts, joins them into one line, and on a
 * fatal error prints the thread and source location to standard error and ends the process.
 */
#include "zentarix/common/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace zentarix {

std::string Error::full_text() const {
  std::string out = message;
  // Each cause follows after ": ", so message "a" with causes {"b", "c"} gives "a: b: c".
  for (const auto& cause : causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

Error make_error(std::string message) { return Error{std::move(message), {}}; }

Error make_error(std::string message, const Error& cause) {
  Error e{std::move(message), {}};
  e.causes.reserve(cause.causes.size() + 1);
  // The cause's own message goes first, then its causes, so the chain stays flat and full_text
  // reads from outermost to innermost.
  e.causes.push_back(cause.message);
  e.causes.insert(e.causes.end(), cause.causes.begin(), cause.causes.end());
  return e;
}

Error make_error(std::string message, std::string cause) {
  return Error{std::move(message), {std::move(cause)}};
}

void fatal(std::string_view message, std::source_location where) {
  char name[64] = "unnamed";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::ostringstream id;
  id << std::this_thread::get_id();
  std::fprintf(stderr, "fatal error in thread '%s' (%s) at %s:%u: %.*s\n", name, id.str().c_str(),
               where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(message.size()), message.data());
  // abort does not flush stdio buffers, so the line is flushed first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace zentarix
