// zentarix-frontend-server: serves the page folder at the front-end origin
// until it receives SIGINT or SIGTERM.
//
//   zentarix-frontend-server --root DIR [--host 127.0.0.1] [--port 1420]
//                            [--cert CHAIN.pem --key KEY.pem]   (HTTPS)

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "static_server.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = zentarix::frontend::parse_server_args(args);
  if (!options) {
    std::fprintf(stderr,
                 "%s\nusage: %s --root DIR [--host 127.0.0.1] [--port 1420] [--cert PEM --key PEM]\n",
                 options.error().full_text().c_str(), argv[0]);
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options->root, ec)) {
    std::fprintf(stderr, "--root %s is not a folder\n", options->root.string().c_str());
    return 2;
  }

  // Block the stop signals before the server starts its threads, so that
  // only the waiting thread below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const bool tls = !options->cert.empty();
  std::unique_ptr<httplib::Server> served;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(options->cert.c_str(), options->key.c_str());
    if (!secure->is_valid()) {
      std::fprintf(stderr, "cannot use certificate %s with key %s\n", options->cert.c_str(),
                   options->key.c_str());
      return 2;
    }
    served = std::move(secure);
  } else {
    served = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *served;
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share the front-end port and split its connections; own it alone.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  zentarix::frontend::add_static_routes(server, options->root);
  if (!server.bind_to_port(options->host, options->port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", options->host.c_str(), options->port);
    return 1;
  }
  std::thread stopper([&server, &stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  std::printf("serving %s at %s://%s:%d/\n", options->root.string().c_str(), tls ? "https" : "http",
              options->host.c_str(), options->port);
  std::fflush(stdout);
  const bool clean = server.listen_after_bind();
  // listen_after_bind only returns early on a failure; wake the stopper then.
  if (!clean) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return clean ? 0 : 1;
}
