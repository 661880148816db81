#include "zentarix/shell/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "zentarix/common/error.hpp"

namespace zentarix::shell {

namespace {

// Blocking jobs sit in network calls (up to a minute) and installs (minutes):
// more threads than cores, so a few slow jobs do not queue up all others.
constexpr std::size_t kBlockingThreads = 32;

// Returns once each of the pool's threads runs: `threads` jobs that wait for
// one another need as many threads at once. The process may end soon after,
// and a thread still starting then holds memory that AddressSanitizer's leak
// check cannot see yet and reports as leaked.
// A mutex and condition variable rather than std::latch, whose wait can miss
// its wake-up with GCC 12 on mingw-w64.
void wait_until_started(asio::thread_pool& pool, std::size_t threads) {
  struct Arrivals {
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t missing = 0;
    void arrive_and_wait() {
      std::unique_lock lock(mutex);
      if (--missing == 0) all_in.notify_all();
      all_in.wait(lock, [this] { return missing == 0; });
    }
  };
  // One more than the pool's threads: this thread arrives too.
  auto arrivals = std::make_shared<Arrivals>();
  arrivals->missing = threads + 1;
  for (std::size_t i = 0; i < threads; ++i) asio::post(pool, [arrivals] { arrivals->arrive_and_wait(); });
  arrivals->arrive_and_wait();
}

}  // namespace

RuntimeSizes runtime_sizes() {
  const std::size_t cores = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  return RuntimeSizes{.workers = cores, .blocking = kBlockingThreads};
}

Runtime& runtime() {
  static Runtime* const instance = [] {
    const RuntimeSizes sizes = runtime_sizes();
    auto* made = new Runtime{asio::thread_pool(sizes.workers), asio::thread_pool(sizes.blocking)};
    wait_until_started(made->workers, sizes.workers);
    wait_until_started(made->blocking, sizes.blocking);
    return made;
  }();
  return *instance;
}

void spawn(Task<void> task) {
  asio::co_spawn(runtime().workers, std::move(task), [](std::exception_ptr error) {
    if (error) {
      fatal(fmt::format("a task ended with an exception: {}", detail::exception_text(error)));
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace detail

}  // namespace zentarix::shell
