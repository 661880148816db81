/*
 * Parses the server's command line, maps a request path to a regular file under the served folder,
 * and builds the reply with its content type. One GET route installed on an httplib server runs
 * each request through `serve_static`. That function calls `resolve_static_file`, which checks the
 * path text with `segments_are_plain` before any file system access and then checks the canonical
 * result with `is_inside`. The file is then read whole and typed by `content_type_for`.
 */
#include "static_server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::frontend {

namespace fs = std::filesystem;

// Every option takes the following argument as its value, and a repeated option overwrites the
// earlier value. Unknown names are refused before the value check, so {"--root"} gives "--root
// needs a value" while {"web"} gives "unknown argument".
Result<ServerOptions> parse_server_args(const std::vector<std::string_view>& args) {
  ServerOptions options;
  bool have_root = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name != "--root" && name != "--host" && name != "--port" && name != "--cert" && name != "--key") {
      return fail(fmt::format("unknown argument \"{}\"", name));
    }
    if (i + 1 >= args.size()) return fail(fmt::format("{} needs a value", name));
    const std::string_view value = args[++i];
    if (name == "--root") {
      if (value.empty()) return fail("--root needs a folder");
      options.root = fs::path(value);
      have_root = true;
    } else if (name == "--cert" || name == "--key") {
      if (value.empty()) return fail(fmt::format("{} needs a PEM file", name));
      (name == "--cert" ? options.cert : options.key) = fs::path(value);
    } else if (name == "--host") {
      if (value.empty()) return fail("--host needs a host name or address");
      options.host = std::string(value);
    } else {
      int port = 0;
      // `from_chars` accepts a leading minus, so "-1" parses and is then refused by the range
      // check. "14x" is refused because `end` stops before "x", and "" is refused because `ec` is
      // set.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        return fail(fmt::format("--port must be a number from 1 to 65535, not \"{}\"", value));
      }
      options.port = port;
    }
  }
  if (!have_root) return fail("--root DIR is required");
  // The two options differ in emptiness exactly when only one of them was given.
  if (options.cert.empty() != options.key.empty()) return fail("--cert and --key go together");
  return options;
}

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  // `extension()` of ".html" is empty, so a dot file falls through to the default.
  // "archive.tar.gz" yields ".gz", which is not in the table.
  const std::string extension = ascii_lower(file.extension().string());
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

namespace {

// Every segment must be a plain name: an empty one (a doubled or trailing
// slash, i.e. a folder), "." or ".." is refused before the file system is
// asked anything.
bool segments_are_plain(std::string_view relative) {
  // Walks the path slash by slash. "sub/nested.txt" checks "sub" and then "nested.txt" and passes.
  // "sub/" ends with an empty segment and fails, and so does "//app.js" at its first segment.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view segment =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
  // Compares path elements, not characters. `inner` must start with all of `outer`'s elements and
  // have at least one more, so the root itself is not inside it, and "/srv/page2" is not inside
  // "/srv/page".
  const auto [outer_end, inner_at] = std::ranges::mismatch(outer, inner);
  return outer_end == outer.end() && inner_at != inner.end();
}

}  // namespace

// The request path must begin with "/". After that, "/" maps to "index.html", and a path whose
// text is refused never reaches the file system.
std::optional<fs::path> resolve_static_file(const fs::path& root, std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  // A backslash is a separator on Windows, and a NUL would cut the name short.
  if (request_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view relative = request_path.substr(1);
  if (relative.empty()) relative = "index.html";
  if (!segments_are_plain(relative)) return std::nullopt;

  std::error_code ec;
  // `canonical` fails on paths that do not exist, so a missing root or a missing file both end
  // here as none.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // The canonical form resolves symbolic links, so a link that points out of
  // the folder is caught by the containment test below.
  const fs::path file = fs::canonical(canonical_root / fs::path(relative), ec);
  if (ec || !is_inside(file, canonical_root)) return std::nullopt;
  // "/sub" passes the segment check and resolves to a folder; this step is what refuses it.
  if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
  return file;
}

// An unresolved path is a 404, a resolved file that cannot be read is a 500, and anything else is
// a 200 with the file's bytes and its content type.
StaticReply serve_static(const fs::path& root, std::string_view request_path) {
  const auto file = resolve_static_file(root, request_path);
  if (!file) return {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "Not Found\n"};
  const StaticReply unreadable{.status = 500, .content_type = "text/plain; charset=utf-8", .body = "Cannot read file\n"};
  auto body = read_whole_file(*file);
  if (!body) return unreadable;
  return {.status = 200, .content_type = std::string(content_type_for(*file)), .body = std::move(*body)};
}

void add_static_routes(httplib::Server& server, fs::path root) {
  // The ".*" pattern matches every path. The root is moved into the handler, which serves
  // `request.path`, so a query string plays no part in choosing the file.
  server.Get(".*", [root = std::move(root)](const httplib::Request& request, httplib::Response& response) {
    StaticReply reply = serve_static(root, request.path);
    response.status = reply.status;
    // Always revalidate, so that an edited page shows on the next reload.
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::move(reply.body), reply.content_type.c_str());
  });
}

}  // namespace zentarix::frontend
