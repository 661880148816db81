#include "zentarix/testing/http_server.hpp"

#include <stdexcept>

namespace zentarix::testing {

HttpServer::HttpServer() : HttpServer(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)),
      scheme_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr ? "https" : "http") {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port for the test server");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_returned_ = true;
  });
  // The socket already listens, but stop() only works once the accept loop runs.
  while (!server_->is_running() && !listen_returned_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (listen_returned_) throw std::runtime_error("the test server stopped at once");
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(const std::string& path) const { return base_url() + path; }

bool HttpServer::stall(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  return stopping_cv_.wait_for(lock, at_most, [this] { return stopping_; });
}

}  // namespace zentarix::testing
