#pragma once
// The development server of the page: serves one folder over plain HTTP at
// the front-end origin (or over HTTPS with a certificate, as the demo's
// update feed). It answers GET and HEAD for regular files inside the
// folder only: "/" means "index.html", anything else that is not such a file
// is 404 (no directory listing), and paths that would leave the folder are
// refused the same way.

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"

namespace zentarix::frontend {

struct ServerOptions {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 1420;
  std::filesystem::path cert;  // with `key`: serve HTTPS with this PEM chain
  std::filesystem::path key;
};

// Reads "--root DIR [--host H] [--port N] [--cert PEM --key PEM]" (arguments
// after the program name). --root is required; the port must be 1..65535;
// --cert and --key come together or not at all.
Result<ServerOptions> parse_server_args(const std::vector<std::string_view>& args);

// The Content-Type for a file name, by its extension (ASCII case ignored);
// "application/octet-stream" when the extension is unknown.
std::string_view content_type_for(const std::filesystem::path& file);

// The file that `request_path` (already percent-decoded, starting with "/")
// names under `root`, or none when it names no regular file there or would
// leave `root` (a ".." or "." segment, a backslash, a NUL, or a symbolic link
// that resolves outside).
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         std::string_view request_path);

struct StaticReply {
  int status = 404;
  std::string content_type;
  std::string body;
};

// What the server answers for one GET of `request_path`.
StaticReply serve_static(const std::filesystem::path& root, std::string_view request_path);

// Installs the GET (and so HEAD) handler for `root` on `server`.
void add_static_routes(httplib::Server& server, std::filesystem::path root);

}  // namespace zentarix::frontend
