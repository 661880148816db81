// zentarix-vendor-double: serves the vendor web-API double on 127.0.0.1 with
// a demo account and library until it receives SIGINT or SIGTERM.
//
//   zentarix-vendor-double [--port N] [--payloads DIR] [--state FILE]
//
// --port: default 8787; 0 picks a free port. --payloads: serve the files
// "demo-notes.exe" and "demo-paint.exe" of DIR as the two demo apps' payloads
// (for instance signed executables) instead of the built-in placeholder bytes.
// --state: keep the accounts and their sign-in sessions in FILE, so that a
// user signed in before a restart of the double still is after it.
//
// Prints the base URL on its first line of output and the demo account on
// the second.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/testing/vendor_double.hpp"

namespace {

constexpr const char* kDemoEmail = "demo@zentarix.test";
constexpr const char* kDemoPassword = "demo-password";

struct Options {
  int port = 8787;
  std::optional<std::filesystem::path> payloads;
  std::optional<std::filesystem::path> state;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return std::nullopt;
      options.port = static_cast<int>(value);
    } else if (arg == "--payloads" && i + 1 < argc) {
      options.payloads = std::filesystem::path(argv[++i]);
    } else if (arg == "--state" && i + 1 < argc) {
      options.state = std::filesystem::path(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The file's bytes, or none when it cannot be read.
std::optional<std::string> read_payload(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Takes the payload from `folder` when one is given; false when it is missing.
bool use_payload_file(zentarix::testing::ManifestApp& app,
                      const std::optional<std::filesystem::path>& folder) {
  if (!folder) return true;
  auto bytes = read_payload(*folder / app.payload_name);
  if (!bytes) {
    std::fprintf(stderr, "cannot read payload %s\n", (*folder / app.payload_name).c_str());
    return false;
  }
  app.payload_bytes = std::move(*bytes);
  return true;
}

bool add_demo_data(zentarix::testing::VendorDouble& api,
                   const std::optional<std::filesystem::path>& payloads) {
  using zentarix::testing::License;
  using zentarix::testing::ManifestApp;
  const std::string email = kDemoEmail;
  api.add_account({.email = email, .password = kDemoPassword, .display_name = "Demo User"});
  api.set_library(email, {License{.license_id = "lic-demo-notes",
                                  .license_key_prefix = "ZX-NOTE",
                                  .app_id = "app-demo-notes",
                                  .app_name = "Demo Notes",
                                  .publisher = "Zentarix Demo",
                                  .downloads_used = 1},
                          License{.license_id = "lic-demo-paint",
                                  .license_key_prefix = "ZX-PNT",
                                  .app_id = "app-demo-paint",
                                  .app_name = "Demo Paint",
                                  .publisher = "Zentarix Demo",
                                  .download_limit_total = 3}});
  ManifestApp notes{.app_id = "app-demo-notes",
                    .name = "Demo Notes",
                    .publisher = "Zentarix Demo",
                    .version = "2.4.0",
                    .payload_name = "demo-notes.exe",
                    .payload_bytes = "MZ demo notes"};
  ManifestApp paint{.app_id = "app-demo-paint",
                    .name = "Demo Paint",
                    .publisher = "Zentarix Demo",
                    .version = "0.9.1",
                    .payload_name = "demo-paint.exe",
                    .payload_bytes = "MZ demo paint"};
  if (!use_payload_file(notes, payloads) || !use_payload_file(paint, payloads)) return false;
  api.set_manifest_app("lic-demo-notes", std::move(notes));
  api.set_manifest_app("lic-demo-paint", std::move(paint));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--port N] [--payloads DIR] [--state FILE]\n", argv[0]);
    return 2;
  }
  // Block the stop signals before the server starts its threads, so that
  // only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zentarix::testing::VendorDouble api(options->port);
  if (!add_demo_data(api, options->payloads)) return 2;
  if (options->state) {
    if (auto kept = api.keep_state_in(*options->state); !kept) {
      std::fprintf(stderr, "%s\n", kept.error().full_text().c_str());
      return 2;
    }
  }
  std::printf("%s\n", api.base_url().c_str());
  std::printf("demo account: %s  password: %s\n", kDemoEmail, kDemoPassword);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
