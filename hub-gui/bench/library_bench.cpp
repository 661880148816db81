// The library command's own work, from the web API's answer text to the
// page's JSON: read the LibraryResponse, merge the local installs into it,
// write the merged list. Prints the median time of repeated runs for several
// library sizes (to show it grows linearly), RapidJSON's reader alone over
// the same text for comparison, the peak resident memory, and a closing line
// with the figure, the goal and whether it was met.
//
//   zentarix_library_bench [runs]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "zentarix/common/json.hpp"
#include "zentarix/hub/commands.hpp"
#include "zentarix/hub/records.hpp"
#include "zentarix/hub/state.hpp"

namespace {

using namespace zentarix;
using namespace zentarix::hub;

std::string library_answer(std::size_t entries) {
  LibraryResponse response;
  response.licenses.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    response.licenses.push_back(LibraryEntry{
        .license_id = fmt::format("lic-{:08}", i),
        .license_key_prefix = fmt::format("ZX-{:05}", i % 100000),
        .app_id = fmt::format("app-{:06}", i),
        .app_name = fmt::format("Application number {}", i),
        .publisher = fmt::format("Publisher {}", i % 97),
        .status = "active",
        .created_at = *parse_rfc3339("2026-01-15T09:30:00+02:00"),
        .downloads_used = static_cast<std::uint32_t>(i % 5),
        .download_limit_total = 5,
        .installed_version = std::nullopt,
        .install_dir = std::nullopt,
    });
  }
  return json::write_compact(response);
}

InstalledDb installed_apps(std::size_t library_size, std::size_t installed) {
  InstalledDb db;
  const std::size_t step = std::max<std::size_t>(1, library_size / std::max<std::size_t>(1, installed));
  for (std::size_t i = 0, n = 0; i < library_size && n < installed; i += step, ++n) {
    const std::string id = fmt::format("lic-{:08}", i);
    db.entries.emplace(id, InstalledEntry{.license_id = id,
                                          .app_id = fmt::format("app-{:06}", i),
                                          .app_name = "installed",
                                          .publisher = "p",
                                          .install_dir = fmt::format("/home/u/.local/share/Apps/{}", i),
                                          .installed_at = *parse_rfc3339("2026-12-01T10:00:00Z"),
                                          .installed_version = "2.1.0"});
  }
  return db;
}

// What library_list does after the web API answered.
std::string answer_to_page(const AppState& state, const std::string& body) {
  auto response = json::read<LibraryResponse>(body);
  if (!response) {
    std::fprintf(stderr, "unreadable answer: %s\n", response.error().full_text().c_str());
    std::exit(1);
  }
  return json::write_compact(merge_installed_into_library(state, std::move(response->licenses)));
}

// The median time in milliseconds of `runs` calls of `work`; what a call
// returns is freed after its time is taken.
template <typename Work>
double median_ms_of(int runs, const Work& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    [[maybe_unused]] const auto result = work();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// RapidJSON's own SAX reader over the same text with the flags the hub
// reads with and a handler that does nothing: the floor for the reading.
double rapidjson_alone_ms(const std::string& body, int runs) {
  return median_ms_of(runs, [&] {
    rapidjson::MemoryStream stream(body.data(), body.size());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<flags>(stream, handler).IsError()) std::exit(1);
    return stream.Tell();
  });
}

double median_ms(const AppState& state, const std::string& body, int runs) {
  return median_ms_of(runs, [&] {
    std::string page = answer_to_page(state, body);
    if (page.size() < body.size()) std::exit(1);  // keeps the work observable
    return page;
  });
}

// The goal: 10,000 entries within 25 ms, and the time per entry about the
// same for every size (the largest per-entry time at most 1.5 times the
// smallest counts as linear).
constexpr std::size_t kGoalEntries = 10000;
constexpr double kGoalMs = 25.0;
constexpr double kLinearSpread = 1.5;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  double goal_ms = 0;
  double least_per_1000 = 1e300;
  double most_per_1000 = 0;
  std::printf("entries  installed  answer bytes  median ms  ms per 1000 entries\n");
  for (const std::size_t entries : {2500, 5000, 10000, 20000}) {
    const std::size_t installed = entries / 10;
    const AppState state = build_app_state("http://127.0.0.1", std::nullopt,
                                           installed_apps(entries, installed));
    const std::string body = library_answer(entries);
    const double ms = median_ms(state, body, runs);
    const double per_1000 = ms * 1000.0 / static_cast<double>(entries);
    std::printf("%7zu  %9zu  %12zu  %9.2f  %19.3f\n", entries, installed, body.size(), ms, per_1000);
    std::fflush(stdout);
    if (entries == kGoalEntries) {
      goal_ms = ms;
      std::printf("         RapidJSON's reader alone over the same %zu entries: %.2f ms\n", entries,
                  rapidjson_alone_ms(body, runs));
    }
    least_per_1000 = std::min(least_per_1000, per_1000);
    most_per_1000 = std::max(most_per_1000, per_1000);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
  const bool fast = goal_ms <= kGoalMs;
  const bool linear = most_per_1000 <= kLinearSpread * least_per_1000;
  std::printf("library_list %zu entries: %.2f ms, median of %d (goal <= %.0f ms, linear): %s; "
              "ms per 1000 entries %.2f to %.2f (%s)\n",
              kGoalEntries, goal_ms, runs, kGoalMs, fast && linear ? "met" : "NOT met",
              least_per_1000, most_per_1000, linear ? "linear" : "not linear");
  return 0;
}
