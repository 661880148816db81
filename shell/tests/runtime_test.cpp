#include "zentarix/shell/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zentarix::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Generous bound for work that normally finishes at once; reaching it means
// the runtime is stuck, not that it is slow.
constexpr auto kBound = 10s;

// Runs `task` on the runtime and hands back its result.
template <class T>
T run_on_runtime(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  spawn([](Task<T> task, std::shared_ptr<std::promise<T>> promise) -> Task<void> {
    promise->set_value(co_await std::move(task));
  }(std::move(task), promise));
  if (future.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();  // the task still refers to this frame's promise
  }
  return future.get();
}

TEST(RunBlocking, HandsBackTheJobsResult) {
  auto outcome = run_on_runtime(run_blocking([] { return std::string("job result"); }));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "job result");
}

TEST(RunBlocking, RunsTheJobOnTheBlockingPoolAndResumesTheTaskOnAWorker) {
  struct Where {
    bool job_on_blocking_pool = false;
    bool task_on_worker_before = false;
    bool task_on_worker_after = false;
  };
  auto where = run_on_runtime([]() -> Task<Where> {
    Where w;
    w.task_on_worker_before = runtime().workers.get_executor().running_in_this_thread();
    auto job = [&w] {
      w.job_on_blocking_pool = runtime().blocking.get_executor().running_in_this_thread();
    };
    auto joined = co_await run_blocking(job);
    EXPECT_TRUE(joined.has_value());
    w.task_on_worker_after = runtime().workers.get_executor().running_in_this_thread();
    co_return w;
  }());
  EXPECT_TRUE(where.task_on_worker_before);
  EXPECT_TRUE(where.job_on_blocking_pool);
  EXPECT_TRUE(where.task_on_worker_after);
}

TEST(RunBlocking, AJobThatThrowsGivesAJoinErrorWithItsText) {
  auto outcome = run_on_runtime(
      run_blocking([]() -> int { throw std::runtime_error("disk on fire"); }));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().description, "the blocking job threw an exception: disk on fire");
}

TEST(RunBlocking, AJobDroppedUnrunByItsStoppedPoolGivesAJoinError) {
  auto pool = std::make_unique<asio::thread_pool>(2);
  pool->stop();
  pool->join();
  std::atomic<bool> ran = false;
  auto promise = std::make_shared<std::promise<Joined<int>>>();
  auto future = promise->get_future();
  spawn([](asio::thread_pool& pool, std::atomic<bool>& ran,
           std::shared_ptr<std::promise<Joined<int>>> promise) -> Task<void> {
    auto job = [&ran] {
      ran = true;
      return 1;
    };
    promise->set_value(co_await run_blocking_on(pool, job));
  }(*pool, ran, promise));
  // The job sits in the stopped pool's queue until the pool is destroyed.
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
  pool.reset();
  ASSERT_EQ(future.wait_for(kBound), std::future_status::ready);
  auto outcome = future.get();
  EXPECT_FALSE(ran);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(outcome.error().description, HasSubstr("dropped before it ran to its end"));
}

TEST(RunBlocking, ManyWaitingJobsDoNotStarveTheWorkers) {
  // More tasks than worker threads, each waiting for a blocking job that
  // cannot finish until the gate opens. If a waiting task held its worker,
  // the probe task below could never run.
  const RuntimeSizes sizes = runtime_sizes();
  const std::size_t tasks = sizes.workers + 4;
  struct Shared {
    std::promise<void> gate;
    std::shared_future<void> gate_open = gate.get_future().share();
    std::atomic<std::size_t> started = 0;
    std::atomic<std::size_t> finished_right = 0;
    std::atomic<std::size_t> remaining = 0;
    std::promise<void> all_done;
    std::promise<int> probe;
  };
  auto shared = std::make_shared<Shared>();
  shared->remaining = tasks;
  auto all_done = shared->all_done.get_future();
  auto probe = shared->probe.get_future();

  for (std::size_t i = 0; i < tasks; ++i) {
    spawn([](std::size_t i, std::shared_ptr<Shared> shared) -> Task<void> {
      auto job = [i, shared] {
        ++shared->started;
        shared->gate_open.wait();
        return i * 10;
      };
      auto joined = co_await run_blocking(job);
      if (joined && *joined == i * 10) ++shared->finished_right;
      if (--shared->remaining == 0) shared->all_done.set_value();
    }(i, shared));
  }

  // Every job that fits on the blocking pool gets going.
  const std::size_t expected_started = std::min(tasks, sizes.blocking);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (shared->started < expected_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(shared->started.load(), expected_started);

  spawn([](std::shared_ptr<Shared> shared) -> Task<void> {
    co_await sleep_for(1ms);
    shared->probe.set_value(42);
  }(shared));
  const bool probe_ran = probe.wait_for(kBound) == std::future_status::ready;
  shared->gate.set_value();
  ASSERT_TRUE(probe_ran) << "a task could not run while blocking jobs were waiting";
  EXPECT_EQ(probe.get(), 42);
  ASSERT_EQ(all_done.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(shared->finished_right.load(), tasks);
}

TEST(SleepFor, ResumesAfterTheTimer) {
  auto waited = run_on_runtime([]() -> Task<std::chrono::steady_clock::duration> {
    const auto start = std::chrono::steady_clock::now();
    co_await sleep_for(20ms);
    co_return std::chrono::steady_clock::now() - start;
  }());
  EXPECT_GE(waited, 20ms);
}

}  // namespace
}  // namespace zentarix::shell
