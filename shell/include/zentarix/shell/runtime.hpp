#pragma once
// The process-wide asynchronous runtime: a pool of worker threads that runs
// tasks (C++20 coroutines on standalone Asio) and a separate pool for
// blocking jobs (network calls, installs), so that a task waiting for such a
// job never holds a worker thread.
//
//   shell::spawn(my_task(handle));                       // detached
//   co_await shell::sleep_for(std::chrono::seconds(30));
//   auto job = [=] { return api_me(base, token); };
//   auto outcome = co_await shell::run_blocking(job);
//   if (!outcome) reject(outcome.error().description);
//
// GCC 12 destroys a lambda or brace-initialised temporary that appears inside
// a co_await expression twice (use-after-free at run time). Name such values
// in a variable first, as above; function-call temporaries are unaffected.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace zentarix::shell {

template <class T = void>
using Task = asio::awaitable<T>;

// Why a blocking job did not run to its end.
struct JoinError {
  std::string description;
};

template <class R>
using Joined = std::expected<R, JoinError>;

struct Runtime {
  asio::thread_pool workers;
  asio::thread_pool blocking;
};

struct RuntimeSizes {
  std::size_t workers;
  std::size_t blocking;
};
// Thread counts of the process-wide runtime.
RuntimeSizes runtime_sizes();

// Created on first use and never destroyed: tasks still running when the
// process ends are abandoned, not unwound.
Runtime& runtime();

// Starts a detached task on the worker pool. A task that ends with an
// exception is a broken invariant (tasks report failures as values): fatal.
void spawn(Task<void> task);

// Waits without holding a worker thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {

inline constexpr const char* kDroppedJob =
    "the blocking job was dropped before it ran to its end (its thread pool stopped)";

// what() of the exception, or a note that it was of unknown type.
std::string exception_text(std::exception_ptr error);

template <class R, class Job>
Joined<R> run_job(Job& job) {
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return Joined<R>(job());
    }
  } catch (...) {
    return std::unexpected(
        JoinError{"the blocking job threw an exception: " + exception_text(std::current_exception())});
  }
}

// Holds the waiting task's completion handler until the job is done. If the
// job is destroyed without having run (its pool was stopped), the handler is
// still completed, with a JoinError, so the task never hangs.
template <class R, class Handler>
class JobCompletion {
 public:
  explicit JobCompletion(Handler handler) : handler_(std::move(handler)) {}
  JobCompletion(JobCompletion&& other) noexcept
      : handler_(std::move(other.handler_)), pending_(std::exchange(other.pending_, false)) {}
  JobCompletion(const JobCompletion&) = delete;
  JobCompletion& operator=(const JobCompletion&) = delete;
  JobCompletion& operator=(JobCompletion&&) = delete;
  ~JobCompletion() {
    if (pending_) complete(std::unexpected(JoinError{kDroppedJob}));
  }

  void complete(Joined<R> outcome) {
    pending_ = false;
    // Resume the task on its own executor, not on the blocking thread.
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), outcome = std::move(outcome)]() mutable {
      std::move(handler)(std::move(outcome));
    });
  }

 private:
  Handler handler_;
  bool pending_ = true;
};

}  // namespace detail

// Runs `job` on `pool` and waits for its outcome without holding the task's
// thread. The result is the job's own return value, or a JoinError when the
// job threw or was dropped unrun.
template <class Job>
auto run_blocking_on(asio::thread_pool& pool, Job job)
    -> Task<Joined<std::invoke_result_t<Job&>>> {
  using R = std::invoke_result_t<Job&>;
  auto initiate = [&pool](auto handler, Job job) {
    using Handler = decltype(handler);
    asio::post(pool, [job = std::move(job),
                      completion = detail::JobCompletion<R, Handler>(std::move(handler))]() mutable {
      completion.complete(detail::run_job<R>(job));
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Joined<R>)>(
      std::move(initiate), asio::use_awaitable, std::move(job));
}

// run_blocking_on the process-wide runtime's blocking pool.
template <class Job>
auto run_blocking(Job job) -> Task<Joined<std::invoke_result_t<Job&>>> {
  return run_blocking_on(runtime().blocking, std::move(job));
}

}  // namespace zentarix::shell
