// The sized-stack thread on Linux: pthread attributes.

#include <pthread.h>

#include <string>

#include <fmt/format.h>

#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/thread.hpp"

namespace zentarix::platform {

namespace {

// Both the name and the body belong to the caller's frame; they stay valid because the caller
// joins before it returns.
struct ThreadStart {
  std::string name;
  const std::function<void()>* body;
};

void* thread_main(void* raw) {
  const auto* start = static_cast<const ThreadStart*>(raw);
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) return fail(os_error(rc));
  // Linux thread names hold 15 bytes plus the terminator, and a longer name makes
  // `pthread_setname_np` fail.
  ThreadStart start{std::string(name.substr(0, 15)), &body};
  pthread_t thread;
  int rc = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  // Thread creation is skipped when the stack size is refused, but the attributes are destroyed
  // either way.
  if (rc == 0) rc = ::pthread_create(&thread, &attributes, thread_main, &start);
  ::pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(os_error(rc));
  // A failed join is fatal rather than returned, since the thread may still be using `start`.
  if (rc = ::pthread_join(thread, nullptr); rc != 0) {
    fatal(fmt::format("join thread {}: {}", name, os_error_text(rc)));
  }
  return {};
}

}  // namespace zentarix::platform
