// Measures, under X:
//  - from process start to the first command the page has answered (the
//    page's first call, answered by native code);
//  - the round trip of a trivial command through the bridge: the page sends
//    1,000 calls one after the other, each once the previous one has been
//    answered, so the time between two arrivals at the handler is one full
//    round trip (page -> native -> page -> native); median, 90th percentile
//    and maximum. (The page's own clock is too coarse for this.)
// Usage: zentarix_shell_bench [rounds]

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gtk_test_support.hpp"
#include "zentarix/testing/http_server.hpp"

namespace {

using namespace zentarix;

// Milliseconds since this process was started (the kernel's start time,
// so loading and static initialisation count too).
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 22 (starttime) counts after the ")" that ends field 2.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const double at_main = ms_since_process_start();
  if (auto why = shell::gtk_test::ensure_display(); !why.empty()) {
    std::fprintf(stderr, "no X server: %s\n", why.c_str());
    return 2;
  }
  const double display_ready = ms_since_process_start();

  zentarix::testing::HttpServer frontend;
  frontend.server().set_keep_alive_max_count(1);
  frontend.server().Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(shell::gtk_test::read_page("bench.html"), "text/html");
  });
  frontend.start();

  double first_answered = 0;
  double window_created = 0;
  std::vector<double> durations;
  std::chrono::steady_clock::time_point previous_ping{};
  shell::AppBuilder builder = shell::make_builder();
  shell::register_component(builder, shell::Component::process);
  shell::set_command_handler(builder, [&](shell::Invocation call) {
    if (call.command == "first") {
      call.resolve("null");
      first_answered = ms_since_process_start();
      return true;
    }
    if (call.command == "ping") {
      const auto now = std::chrono::steady_clock::now();
      if (previous_ping != std::chrono::steady_clock::time_point{}) {
        durations.push_back(std::chrono::duration<double, std::milli>(now - previous_ping).count());
      }
      previous_ping = now;
      call.resolve("null");
      return true;
    }
    if (call.command == "report") {
      call.resolve("null");
      return true;
    }
    return false;
  });
  shell::set_setup_hook(builder, [&](const shell::AppHandle&) -> Status {
    window_created = ms_since_process_start();
    return {};
  });
  auto config = shell::gtk_test::test_config(static_cast<std::uint16_t>(frontend.port()),
                                              "index.html?rounds=" + std::to_string(rounds + 1));
  auto code = shell::run(std::move(builder), std::move(config));
  if (!code || durations.empty()) {
    std::fprintf(stderr, "the benchmark page did not finish: %s\n",
                 code ? "no report" : code.error().full_text().c_str());
    return 1;
  }
  std::printf("process start -> main:                 %8.1f ms\n", at_main);
  std::printf("process start -> X display ready:      %8.1f ms%s\n", display_ready,
              std::getenv("DISPLAY") != nullptr ? "" : " (Xvfb started here)");
  std::printf("process start -> main window created:   %8.1f ms\n", window_created);
  std::printf("process start -> first answered call:  %8.1f ms\n", first_answered);
  std::printf("bridge round trip, %zu calls: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
              durations.size(), percentile(durations, 0.5), percentile(durations, 0.9),
              *std::max_element(durations.begin(), durations.end()));
  return 0;
}
