/*
 * Sends HTTP requests through libcurl's easy interface with a fixed trust store and caller-set
 * limits, handing the final response's status, headers and body to caller callbacks. build_client
 * checks the user agent and default headers once; stream and fetch both go through perform, which
 * checks the request's headers, configures one easy handle and runs it. During the transfer
 * libcurl calls on_header_line, on_body_data and on_progress with one shared Transfer, which
 * records the final head, forwards body pieces and enforces the response and body limits. Failures
 * come back tagged with whether they happened before or after the final head arrived.
 */
#include "zentarix/common/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::http {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on each piece handed to a ChunkHandler, also passed to libcurl as its receive buffer
// size.
constexpr std::size_t kMaxChunk = 65536;
// More redirects than this make libcurl fail the transfer, reported at the request stage.
constexpr long kMaxRedirects = 10;

void ensure_curl_initialised() {
  // curl_global_init is not thread-safe, so call_once keeps concurrent first requests from running
  // it twice.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Or-ing 0x20 folds upper-case letters to lower case; other bytes land outside a..z, e.g. '@'
  // (0x40) becomes '`' (0x60).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A value may hold any byte but the control characters (tab excepted) and
// DEL: those would end the header line or confuse the peer.
std::optional<std::size_t> first_invalid_value_byte(std::string_view value) {
  // Bytes from 0x80 up pass, so UTF-8 and other 8-bit values are allowed.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return i;
  }
  return std::nullopt;
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  // A name must be a non-empty run of token characters; a space, a colon or an empty name is
  // refused.
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return "invalid header name `" + std::string(name) + "`";
  }
  if (const auto at = first_invalid_value_byte(value)) {
    char code[8];
    // E.g. a line feed gives "0x0A", which with its terminator fits the eight-byte buffer.
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(value[*at]));
    // The value itself is not repeated: it may be a credential.
    return "invalid value for header `" + std::string(name) + "`: control character " + code +
           " at byte " + std::to_string(*at);
  }
  return std::nullopt;
}

std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds print as seconds, anything else as milliseconds: 30000 gives "30s", 1500 gives
  // "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}


// State shared by libcurl's callbacks during one transfer.
struct Transfer {
  // The pointers borrow perform's arguments and locals, which outlive curl_easy_perform.
  CURL* handle = nullptr;
  const ClientOptions* options = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::vector<Header>* headers_out = nullptr;

  // Set just before curl_easy_perform; the response-header limit runs from it, redirect hops
  // included.
  Clock::time_point started;
  // The final response's headers are complete (1xx answers and redirects
  // that libcurl follows do not count).
  bool headers_in = false;
  bool location_seen = false;  // in the response being received
  // The final response's status, 0 until enter_body records it.
  int status = 0;
  // body_started anchors the total body limit and last_data the idle one; both start when the
  // final head is in.
  Clock::time_point body_started;
  Clock::time_point last_data;
  // The last download count seen by on_progress, used to notice bytes arriving between write
  // callbacks.
  curl_off_t last_dlnow = 0;
  // Headers of the response currently being received, emptied at each new status line.
  std::vector<Header> headers;

  // Lets perform report the recorded status instead of libcurl's abort error.
  bool stopped_by_caller = false;
  std::optional<Error> timeout;  // set by the watchdog when a limit fired
};

// The final response's head is in: note it and ask the caller whether to go on.
bool enter_body(Transfer& t) {
  long code = 0;
  // The status comes from libcurl, as on_header_line does not parse the status line.
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
  t.headers_in = true;
  t.status = static_cast<int>(code);
  t.body_started = t.last_data = Clock::now();
  // Copied only here, once the head is known to be final, so a caller sees the final response's
  // headers alone.
  if (t.headers_out != nullptr) *t.headers_out = t.headers;
  // An empty HeadHandler means go on; a false answer stops the transfer, because a libcurl
  // callback that returns 0 aborts it.
  if (*t.on_head && !(*t.on_head)(t.status)) {
    t.stopped_by_caller = true;
    return false;
  }
  return true;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Trimming also drops the trailing CR LF, so the blank line that ends a head becomes empty.
  const std::string_view line = trim_ascii_white_space(std::string_view(data, length));
  if (t.headers_in) return length;  // trailers
  // Each status line starts a new response (an interim answer or a redirect hop), so the headers
  // of the one before are dropped.
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.location_seen = false;
    return length;
  }
  if (!line.empty()) {
    const auto colon = line.find(':');
    // Lines without a colon are skipped; name and value are trimmed, so "Name:  x " is stored as
    // ("Name", "x").
    if (colon != std::string_view::npos) {
      const auto name = trim_ascii_white_space(line.substr(0, colon));
      t.headers.emplace_back(std::string(name), std::string(trim_ascii_white_space(line.substr(colon + 1))));
      if (equals_ignoring_ascii_case(name, "location")) t.location_seen = true;
    }
    return length;
  }
  // A blank line ends a head; its status decides whether it is the final one.
  long code = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return length;  // an interim answer; the real one follows
  // libcurl follows a redirect with a Location without handing its body to
  // us; the wait for the next head still counts as waiting for the response.
  if (code >= 300 && code < 400 && t.location_seen) return length;
  // Returning 0 instead of the length makes libcurl abort the transfer.
  return enter_body(t) ? length : 0;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Body bytes before the head was judged final: a redirect libcurl did not follow.
  if (!t.headers_in && !enter_body(t)) return 0;
  t.last_data = Clock::now();
  // libcurl may hand over more than kMaxChunk at once; e.g. 150000 bytes go out as 65536, 65536
  // and 18928.
  for (size_t offset = 0; offset < length; offset += kMaxChunk) {
    const size_t piece = std::min(kMaxChunk, length - offset);
    if (!(*t.on_chunk)(std::span<const char>(data + offset, piece))) {
      t.stopped_by_caller = true;
      return 0;
    }
  }
  return length;
}

// libcurl's own timeouts cannot express "no data for N seconds" without also
// killing slow but steady transfers, so the limits are enforced here. libcurl
// calls this at least about once a second, which sets the precision.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  // A changed count counts as data only after the final head, so earlier bytes do not reset the
  // idle clock.
  if (dlnow != t.last_dlnow) {
    t.last_dlnow = dlnow;
    if (t.headers_in) t.last_data = now;
  }
  const ClientOptions& o = *t.options;
  if (!t.headers_in) {
    // Before the final head only the response limit applies, measured from the start of the whole
    // transfer.
    if (now - t.started >= o.response_timeout) {
      t.timeout = make_error("timed out waiting for the response headers after " +
                             duration_text(o.response_timeout));
      // A nonzero return makes libcurl abort; perform then reports t.timeout instead of libcurl's
      // message.
      return 1;
    }
    return 0;
  }
  // With the total kind the whole body must arrive within body_timeout of the head; otherwise only
  // a silence that long fails.
  if (o.body_timeout_kind == BodyTimeout::total) {
    if (now - t.body_started >= o.body_timeout) {
      t.timeout = make_error("timed out reading the response body",
                             "not complete " + duration_text(o.body_timeout) +
                                 " after the read began");
      return 1;
    }
  } else if (now - t.last_data >= o.body_timeout) {
    t.timeout = make_error("timed out reading the response body",
                           "no data arrived for " + duration_text(o.body_timeout));
    return 1;
  }
  return 0;
}

// These let unique_ptr free the easy handle and the header list on every return path.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::unexpected<StreamError> request_failure(Error error) {
  return std::unexpected(StreamError{StreamStage::request, std::move(error)});
}

std::string header_line(const Header& h) {
  // libcurl drops "Name:" with nothing after it; "Name;" sends an empty value.
  return h.second.empty() ? h.first + ";" : h.first + ": " + h.second;
}

std::expected<int, StreamError> perform(const Client& client, const Request& request,
                                        const HeadHandler& on_head, const ChunkHandler& on_chunk,
                                        std::vector<Header>* headers_out) {
  // Only request headers are checked here; default headers and the user agent were checked by
  // build_client.
  for (const auto& h : request.headers) {
    if (auto problem = header_problem(h.first, h.second)) {
      return request_failure(make_error("error sending request", *problem));
    }
  }
  ensure_curl_initialised();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return request_failure(make_error("error sending request", "cannot start libcurl"));
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  const auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, usually the pointer already owned; releasing
    // first keeps reset from freeing the list it is about to hold.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown != nullptr) {
      (void)header_list.release();
      header_list.reset(grown);
    }
  };
  for (const auto& hdr : client.options.default_headers) add_header(header_line(hdr));
  for (const auto& hdr : request.headers) add_header(header_line(hdr));
  add_header("Expect:");  // no 100-continue round trip before a body

  Transfer t;
  t.handle = h;
  t.options = &client.options;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  t.headers_out = headers_out;

  // libcurl writes its own message here on failure; it is preferred over the generic text for the
  // result code.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, as needed when it runs in threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The same set bounds the first URL and every redirect target, so an https-only client cannot be
  // redirected to plain http.
  const char* protocols = client.options.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Both the peer's certificate and its host name are checked; 2 is the value that makes libcurl
  // check the name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The carried roots (and a test's extra anchor) are the whole trust store:
  // neither libcurl's built-in bundle file nor the machine's certificate
  // folder is consulted.
  std::string roots_with_extra;
  std::string_view roots = carried_root_certificates();
  if (!client.options.extra_ca_file.empty()) {
    auto extra = read_whole_file(client.options.extra_ca_file);
    if (!extra) {
      return request_failure(make_error(
          "error sending request",
          make_error("cannot read the extra trust anchor " + client.options.extra_ca_file,
                     extra.error().message())));
    }
    roots_with_extra.reserve(roots.size() + 1 + extra->size());
    // The newline keeps the last carried certificate and the first extra one on separate lines.
    roots_with_extra.append(roots).append("\n").append(*extra);
    roots = roots_with_extra;
  }
  // The carried set is static; a joined copy is handed over, as libcurl may
  // still hold the blob when this function's locals are gone.
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(),
                       static_cast<unsigned int>(roots_with_extra.empty() ? CURL_BLOB_NOCOPY
                                                                          : CURL_BLOB_COPY)};
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots_blob);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, client.options.connect_timeout.count())));
  // No overall limit: on_progress applies the response and body limits instead.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxChunk));
  // Proxy CONNECT response headers are not passed to on_header_line, so they cannot be taken for
  // the response's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!client.options.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, client.options.user_agent.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  // GET and HEAD without a body use libcurl's own modes; every other case sends the body as post
  // fields, so a PUT with an empty body still sends a zero length and a GET with a body is sent as
  // a custom GET.
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy post fields; the request stays alive for the whole call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default, and they are what drives the limits.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  t.started = Clock::now();
  const CURLcode rc = curl_easy_perform(h);

  // A stop by a handler is not a failure: the status recorded when the head came in is returned.
  if (t.stopped_by_caller) return t.status;
  if (rc == CURLE_OK) {
    // A head without body bytes that was not recognised as final yet.
    if (!t.headers_in) enter_body(t);
    return t.status;
  }
  // Whether the final head had arrived decides the stage, so a caller can tell a failed request
  // from a broken body.
  const StreamStage stage = t.headers_in ? StreamStage::body : StreamStage::request;
  // A limit that fired outranks libcurl's abort message.
  if (t.timeout) return std::unexpected(StreamError{stage, *t.timeout});
  std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(rc);
  if (stage == StreamStage::request) {
    return request_failure(make_error("error sending request", detail));
  }
  return std::unexpected(
      StreamError{StreamStage::body, make_error("error reading response body", detail)});
}

}  // namespace

Result<Client> build_client(ClientOptions options) {
  // The user agent goes through the value check under its header name; an empty one passes and is
  // then not sent.
  if (auto problem = header_problem("user-agent", options.user_agent)) {
    return fail(make_error("the HTTP client cannot be built", *problem));
  }
  for (const auto& h : options.default_headers) {
    if (auto problem = header_problem(h.first, h.second)) {
      return fail(make_error("the HTTP client cannot be built", *problem));
    }
  }
  return Client{std::move(options)};
}

std::expected<int, StreamError> stream(const Client& client, const Request& request,
                                       const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  // No header list is collected for streamed responses.
  return perform(client, request, on_head, on_chunk, nullptr);
}

Result<Response> fetch(const Client& client, const Request& request) {
  Response response;
  // Every status is accepted and the whole body is gathered in memory; only the error part of a
  // StreamError is kept.
  const HeadHandler on_head = [](int) { return true; };
  const ChunkHandler on_chunk = [&](std::span<const char> chunk) {
    response.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto status = perform(client, request, on_head, on_chunk, &response.headers);
  if (!status) return fail(std::move(status.error().error));
  response.status = *status;
  return response;
}

std::string status_text(int status) {
  const std::string_view phrase = [&]() -> std::string_view {
    switch (status) {
      case 100: return "Continue";
      case 101: return "Switching Protocols";
      case 102: return "Processing";
      case 103: return "Early Hints";
      case 200: return "OK";
      case 201: return "Created";
      case 202: return "Accepted";
      case 203: return "Non-Authoritative Information";
      case 204: return "No Content";
      case 205: return "Reset Content";
      case 206: return "Partial Content";
      case 207: return "Multi-Status";
      case 208: return "Already Reported";
      case 226: return "IM Used";
      case 300: return "Multiple Choices";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 303: return "See Other";
      case 304: return "Not Modified";
      case 305: return "Use Proxy";
      case 307: return "Temporary Redirect";
      case 308: return "Permanent Redirect";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 402: return "Payment Required";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 405: return "Method Not Allowed";
      case 406: return "Not Acceptable";
      case 407: return "Proxy Authentication Required";
      case 408: return "Request Timeout";
      case 409: return "Conflict";
      case 410: return "Gone";
      case 411: return "Length Required";
      case 412: return "Precondition Failed";
      case 413: return "Content Too Large";
      case 414: return "URI Too Long";
      case 415: return "Unsupported Media Type";
      case 416: return "Range Not Satisfiable";
      case 417: return "Expectation Failed";
      case 421: return "Misdirected Request";
      case 422: return "Unprocessable Content";
      case 423: return "Locked";
      case 424: return "Failed Dependency";
      case 425: return "Too Early";
      case 426: return "Upgrade Required";
      case 428: return "Precondition Required";
      case 429: return "Too Many Requests";
      case 431: return "Request Header Fields Too Large";
      case 451: return "Unavailable For Legal Reasons";
      case 500: return "Internal Server Error";
      case 501: return "Not Implemented";
      case 502: return "Bad Gateway";
      case 503: return "Service Unavailable";
      case 504: return "Gateway Timeout";
      case 505: return "HTTP Version Not Supported";
      case 506: return "Variant Also Negotiates";
      case 507: return "Insufficient Storage";
      case 508: return "Loop Detected";
      case 510: return "Not Extended";
      case 511: return "Network Authentication Required";
      // Unknown codes keep their number, e.g. 299 gives "299 <unknown status code>".
      default: return "<unknown status code>";
    }
  }();
  return std::to_string(status) + " " + std::string(phrase);
}

}  // namespace zentarix::http
