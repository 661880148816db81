#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, run on a background
// thread for the length of a test. Register handlers on server() first, then
// start(); the destructor stops the server and joins its thread.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zentarix::testing {

class HttpServer {
 public:
  // Plain HTTP.
  HttpServer();
  // Any cpp-httplib server, for instance an httplib::SSLServer built with a
  // test certificate; base_url() then starts with "https".
  explicit HttpServer(std::unique_ptr<httplib::Server> server);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds to a free loopback port and returns once connections are accepted.
  // Throws std::runtime_error when no port can be bound.
  void start();
  // Wakes every handler blocked in stall(), stops the server and joins the
  // thread. Called by the destructor; calling it twice is harmless.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string base_url() const;
  // base_url() followed by `path`, which starts with "/".
  std::string url(const std::string& path) const;

  // For handlers that simulate a silent peer: blocks the calling handler
  // until `at_most` has passed or stop() begins, whichever comes first.
  // Returns true when it was woken by stop().
  bool stall(std::chrono::milliseconds at_most);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listen_returned_{false};
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
};

// A fresh self-signed certificate for 127.0.0.1 and localhost, for HTTPS
// test servers: pass cert_pem as the client's extra trust anchor.
struct TestCertificate {
  std::filesystem::path cert_pem;
  std::filesystem::path key_pem;
};
// Writes "cert.pem" and "key.pem" into `folder`; throws std::runtime_error
// when OpenSSL fails.
TestCertificate write_loopback_certificate(const std::filesystem::path& folder);

}  // namespace zentarix::testing
