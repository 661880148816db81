// zentarix-vendor-double: serves the vendor web-API double on 127.0.0.1 with
// a demo account and library until it receives SIGINT or SIGTERM.
//
//   zentarix-vendor-double [--port N]     (default 8787; 0 picks a free port)
//
// Prints the base URL on its first line of output.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zentarix/testing/vendor_double.hpp"

namespace {

int parse_port(int argc, char** argv) {
  int port = 8787;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return -1;
      port = static_cast<int>(value);
    } else {
      return -1;
    }
  }
  return port;
}

void add_demo_data(zentarix::testing::VendorDouble& api) {
  using zentarix::testing::License;
  using zentarix::testing::ManifestApp;
  const std::string email = "demo@zentarix.test";
  api.add_account({.email = email, .password = "demo-password", .display_name = "Demo User"});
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
  api.set_manifest_app("lic-demo-notes", ManifestApp{.app_id = "app-demo-notes",
                                                     .name = "Demo Notes",
                                                     .publisher = "Zentarix Demo",
                                                     .version = "2.4.0",
                                                     .payload_name = "demo-notes.exe",
                                                     .payload_bytes = "MZ demo notes"});
  api.set_manifest_app("lic-demo-paint", ManifestApp{.app_id = "app-demo-paint",
                                                     .name = "Demo Paint",
                                                     .publisher = "Zentarix Demo",
                                                     .version = "0.9.1",
                                                     .payload_name = "demo-paint.exe",
                                                     .payload_bytes = "MZ demo paint"});
}

}  // namespace

int main(int argc, char** argv) {
  const int port = parse_port(argc, argv);
  if (port < 0) {
    std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
    return 2;
  }
  // Block the stop signals before the server starts its threads, so that
  // only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zentarix::testing::VendorDouble api(port);
  add_demo_data(api);
  std::printf("%s\n", api.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
