// Payload download throughput and peak memory, measured against a loopback
// server and compared with `curl -s -o FILE URL` in the same run.
//
//   zentarix_download_bench [runs]     (default 5; prints each run and the medians)
//
// Every download runs in a child process of its own, so that its peak
// resident memory (wait4's ru_maxrss) is its own and not the server's.

#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zentarix/core/download.hpp"

// Each child inherits this process's environment through this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLarge = 1024 * kMiB;
// The growth goal compares peak memory between these two sizes, so growth that tracks payload size
// shows up as a 16-fold difference.
constexpr std::uint64_t kSmall = 64 * kMiB;
// Goals: at least 0.9 times curl's speed, measured in the same run (each
// run's two downloads back to back), and less than 2 MiB more peak memory
// for 1 GiB than for 64 MiB.
constexpr double kGoalRatio = 0.90;
// Expressed in KiB because ru_maxrss is reported in KiB on Linux, the platform this program relies
// on through /proc/self/exe.
constexpr double kGoalGrowthKiB = 2048;

// The child's side: one download, exit status 0 on success.
int download_once(const std::string& url, const std::string& dest, std::uint64_t size) {
  auto outcome = zentarix::core::download_payload(url, {.dest = dest, .expected_size = size});
  if (!outcome) {
    std::fprintf(stderr, "download failed: %s\n", outcome.error().full_text().c_str());
    return 1;
  }
  // Success alone is not taken as proof: the byte count must equal the requested size too.
  if (outcome->bytes_written != size) {
    std::fprintf(stderr, "got %llu bytes, expected %llu\n",
                 static_cast<unsigned long long>(outcome->bytes_written),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  return 0;
}

struct Measurement {
  double seconds = 0;
  long max_rss_kib = 0;
};

// Timing runs from before the spawn to after the child is reaped, so start-up cost counts against
// both programs alike. Any failure ends the whole benchmark, so a broken run never enters the
// medians.
Measurement run_child(const std::vector<std::string>& args, const fs::path& output,
                      std::uint64_t size) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp searches PATH, so "curl" resolves as it would in a shell.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  // Options of 0 block until the child exits; usage then holds that child's resources alone.
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  std::error_code ec;
  // On error, file_size yields the all-ones value, which cannot equal size, so a missing file
  // counts as a failure. Removing the file makes each child write a fresh one.
  const auto written = fs::file_size(output, ec);
  fs::remove(output, ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != size) {
    std::fprintf(stderr, "%s failed (status %d, %llu bytes)\n", args[0].c_str(), status,
                 static_cast<unsigned long long>(written));
    std::exit(1);
  }
  return {elapsed.count(), usage.ru_maxrss};
}

// Taking the vector by value lets it be sorted without touching the caller's copy. An even count
// averages the two middle values: {1, 3, 4, 10} gives 3.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mib_per_s(std::uint64_t bytes, double seconds) {
  // For example, 1 GiB in 2 s is 1024 / 2 = 512 MiB/s.
  return static_cast<double>(bytes) / static_cast<double>(kMiB) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: the parent runs this same binary with --download URL DEST SIZE.
  if (argc == 5 && std::string(argv[1]) == "--download") {
    return download_once(argv[2], argv[3], std::stoull(argv[4]));
  }
  // A non-numeric argument makes atoi return 0, which is raised to one run.
  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;

  // Bytes come from one 64 KiB block, so the server holds no payload in memory.
  static const std::string block = [] {
    std::string b(65536, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + 7) % 256);
    return b;
  }();
  httplib::Server server;
  server.Get(R"(/payload/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t size = std::stoull(req.matches[1]);
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               // Each call writes from the start of the block and ignores the
                               // offset, so the same 64 KiB pattern repeats; a call never writes
                               // more than 65536 bytes.
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  // Binding to any free loopback port, with the listener on its own thread, lets the waiting loop
  // hold off the children until the server is accepting.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Reading the running binary's own path makes the child run the same build as the parent.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // Putting the pid in the directory name keeps concurrent benchmark runs from sharing files.
  const fs::path work = fs::temp_directory_path() / ("zentarix-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path file = work / "payload.bin";
  const auto url = [&](std::uint64_t size) {
    return "http://127.0.0.1:" + std::to_string(port) + "/payload/" + std::to_string(size);
  };
  const auto ours = [&](std::uint64_t size) {
    return run_child({self.string(), "--download", url(size), file.string(), std::to_string(size)},
                     file, size);
  };
  const auto curl = [&](std::uint64_t size) {
    return run_child({"curl", "-s", "-o", file.string(), url(size)}, file, size);
  };

  // The ratio is taken within each run and its median used, rather than a ratio of medians, so
  // that each ratio compares two downloads made under the same load.
  std::vector<double> ours_speed, curl_speed, ratios, ours_rss_large, ours_rss_small, curl_rss;
  std::printf("run  ours 1GiB MiB/s  curl 1GiB MiB/s  ours peak RSS 1GiB / 64MiB (KiB)  curl peak RSS (KiB)\n");
  for (int r = 0; r < runs; ++r) {
    // Alternate the order so that neither side always runs on a warmer cache.
    Measurement large_ours, large_curl;
    if (r % 2 == 0) {
      large_ours = ours(kLarge);
      large_curl = curl(kLarge);
    } else {
      large_curl = curl(kLarge);
      large_ours = ours(kLarge);
    }
    // The 64 MiB download is run only for this program, since curl's memory is reported just at 1
    // GiB.
    const Measurement small_ours = ours(kSmall);
    ours_speed.push_back(mib_per_s(kLarge, large_ours.seconds));
    curl_speed.push_back(mib_per_s(kLarge, large_curl.seconds));
    ratios.push_back(ours_speed.back() / curl_speed.back());
    ours_rss_large.push_back(static_cast<double>(large_ours.max_rss_kib));
    ours_rss_small.push_back(static_cast<double>(small_ours.max_rss_kib));
    curl_rss.push_back(static_cast<double>(large_curl.max_rss_kib));
    std::printf("%3d  %15.0f  %15.0f  %14ld / %-14ld  %19ld\n", r + 1, ours_speed.back(),
                curl_speed.back(), large_ours.max_rss_kib, small_ours.max_rss_kib,
                large_curl.max_rss_kib);
    // Flushing makes each row appear as soon as its run ends, even when the output is piped.
    std::fflush(stdout);
  }

  const double ours_median = median(ours_speed);
  const double curl_median = median(curl_speed);
  const double rss_large = median(ours_rss_large);
  const double rss_small = median(ours_rss_small);
  const double ratio = median(ratios);
  // For example, 9000 KiB at 1 GiB and 8000 KiB at 64 MiB is a growth of 1000 KiB, under the 2048
  // KiB goal.
  const double growth = rss_large - rss_small;
  std::printf("\nmedians of %d runs\n", runs);
  std::printf("throughput 1 GiB: ours %.0f MiB/s, curl %.0f MiB/s\n", ours_median, curl_median);
  std::printf("peak RSS ours: 1 GiB %.0f KiB, 64 MiB %.0f KiB\n", rss_large, rss_small);
  std::printf("peak RSS curl 1 GiB: %.0f KiB\n", median(curl_rss));
  double load[3] = {0, 0, 0};
  // The load average is printed only as context for judging noisy results; its return value is not
  // checked.
  getloadavg(load, 3);
  const bool fast = ratio >= kGoalRatio;
  const bool flat = growth < kGoalGrowthKiB;
  std::printf("download 1 GiB vs curl -s -o: ratio %.2f, median of %d same-run ratios (goal >= %.2f); "
              "peak memory growth 64 MiB -> 1 GiB %.0f KiB (goal < %.0f KiB): %s (load average %.1f)\n",
              ratio, runs, kGoalRatio, growth, kGoalGrowthKiB, fast && flat ? "met" : "NOT met",
              load[0]);

  // The exit status is 0 whether or not the goals are met; the verdict exists only in the printed
  // line.
  std::error_code ec;
  fs::remove_all(work, ec);
  // stop makes listen_after_bind return, so the join that follows does not block forever.
  server.stop();
  listener.join();
  return 0;
}
