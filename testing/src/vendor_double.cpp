#include "zentarix/testing/vendor_double.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/error.hpp"
#include "zentarix/common/file_read.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/testing/signing.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::testing {

namespace {

// Under the local application-data folder, written with the platform's own
// separator as the vendor writes it for that platform.
std::string default_install_dir_template(const std::string& app_name) {
  // For app_name "Demo" with '/' as separator this gives "$LOCALAPPDATA/Programs/Demo"; the
  // variable stays as literal text.
  const std::string separator(1, platform::preferred_separator());
  return "$LOCALAPPDATA" + separator + "Programs" + separator + app_name;
}

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A JSON object cut off inside a string, served with status 200 when a behaviour sets
// malformed_json.
constexpr std::string_view kMalformedJson = R"({"token": "unterminated)";

struct Answer {
  int status = 200;
  std::string body;
};

// Bodies are serialized once here; every error answer has the shape {"error": message}.
Answer json_answer(int status, const Json& body) { return Answer{status, body.dump()}; }
Answer error_answer(int status, std::string_view message) {
  return json_answer(status, Json{{"error", message}});
}

// Returns twice as many hex characters as bytes; the 24 bytes used for session tokens give 48
// characters.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) fatal("RAND_bytes failed");
  return hex_encode(raw);
}

std::string sha256_hex(std::string_view bytes) {
  // EVP_MAX_MD_SIZE bounds any digest, and size receives the actual length, which is 32 for
  // SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 failed");
  }
  return hex_encode(std::span<const std::uint8_t>(digest, size));
}

// A request body that must be a JSON object; none when it is not.
std::optional<Json> object_body(const httplib::Request& req) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so empty,
  // malformed and non-object bodies all give nullopt.
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// A missing key and a non-string value both give nullopt, so callers treat a value of the wrong
// type as absent.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Signs with a key made for this one envelope, which no build trusts.
SignedEnvelope envelope_signed_by_fresh_key(std::string_view manifest_json) {
  // Ed25519 signs the whole message in one EVP_DigestSign call with no separate digest, hence the
  // null digest in the init. Its signatures are 64 bytes, which is checked after signing.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(manifest_json.data()),
                     manifest_json.size()) != 1 ||
      size != 64) {
    fatal("vendor double: signing with a fresh Ed25519 key failed");
  }
  // Both the manifest text and the raw signature are base64-encoded into the envelope.
  return SignedEnvelope{base64_encode(manifest_json), base64_encode(signature)};
}

}  // namespace

// Server state behind VendorDouble. Handlers run on httplib's threads while tests call in from
// their own, so the shared members are touched only with mutex held.
struct VendorDouble::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  bool stopping = false;
  unsigned stalls_released = 0;  // bumped by release_stalls()
  std::map<std::string, Account> accounts;              // by email
  std::map<std::string, std::vector<License>> library;  // by email
  std::map<std::string, std::string> last_login;        // by email
  std::unordered_map<std::string, std::string> sessions;  // token -> email
  std::map<std::string, ManifestApp> manifest_apps;     // by licence id
  std::map<std::string, std::string> payloads;          // name -> bytes
  std::map<Endpoint, EndpointBehaviour> behaviours;
  std::vector<RecordedRequest> recorded;
  HeartbeatTally last_heartbeat;
  // Numbers the generated account ids, from user-0001 upward; take_state never lowers it.
  unsigned next_account = 1;
  std::optional<std::filesystem::path> state_file;  // see keep_state_in

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port); }

  // Header names are lowered so that RecordedRequest::header can match them case-insensitively.
  // The copy is built before the lock is taken.
  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) r.headers.emplace_back(ascii_lower(name), value);
    std::lock_guard guard(mutex);
    recorded.push_back(std::move(r));
  }

  // Waits up to `duration`, cut short when the double stops.
  void stall(std::chrono::milliseconds duration) {
    // A zero or negative duration returns without taking the lock.
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex);
    // Capturing the release count first means only release_stalls calls made after this stall
    // began cut it short, while stopping ends every stall.
    const unsigned released = stalls_released;
    wake.wait_for(lock, duration,
                  [this, released] { return stopping || stalls_released != released; });
  }

  // Returns a copy that the caller can use after the lock is released; a default EndpointBehaviour
  // means normal service.
  EndpointBehaviour behaviour(Endpoint endpoint) const {
    std::lock_guard guard(mutex);
    auto it = behaviours.find(endpoint);
    return it == behaviours.end() ? EndpointBehaviour{} : it->second;
  }

  // The account email for the request's bearer token; caller holds the mutex.
  std::optional<std::string> signed_in_email(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The header must be exactly "Bearer " followed by the token; a missing header or any other
    // scheme means not signed in.
    if (!header.starts_with(prefix)) return std::nullopt;
    auto it = sessions.find(header.substr(prefix.size()));
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }

  // The accounts and their sessions, as the state file holds them; caller
  // holds the mutex.
  Json state_json() const {
    Json list = Json::array();
    // An absent display name is written as JSON null, which take_state reads back as nullopt.
    for (const auto& [email, a] : accounts) {
      list.push_back(Json{{"email", a.email},
                          {"password", a.password},
                          {"display_name", a.display_name ? Json(*a.display_name) : Json()},
                          {"id", a.id},
                          {"status", a.status},
                          {"created_at", a.created_at}});
    }
    // sessions is copied into an ordered map so the file lists tokens in a stable order.
    return Json{{"accounts", std::move(list)},
                {"sessions", Json(std::map<std::string, std::string>(sessions.begin(), sessions.end()))},
                {"last_login", Json(last_login)},
                {"next_account", next_account}};
  }

  // Takes what a state file holds, all or nothing; caller holds the mutex.
  // Throws nlohmann's exceptions on a wrong shape.
  void take_state(const Json& state) {
    // Everything is parsed into locals first, so a throw from any at() or get() leaves the live
    // maps untouched.
    std::vector<Account> taken_accounts;
    for (const Json& a : state.at("accounts")) {
      const Json& name = a.at("display_name");
      taken_accounts.push_back(Account{
          .email = a.at("email").get<std::string>(),
          .password = a.at("password").get<std::string>(),
          .display_name = name.is_null() ? std::nullopt : std::optional(name.get<std::string>()),
          .id = a.at("id").get<std::string>(),
          .status = a.at("status").get<std::string>(),
          .created_at = a.at("created_at").get<std::string>()});
    }
    auto taken_sessions = state.at("sessions").get<std::map<std::string, std::string>>();
    auto taken_logins = state.at("last_login").get<std::map<std::string, std::string>>();
    const auto taken_next = state.at("next_account").get<unsigned>();

    // Loading merges rather than replaces. For accounts and last_login, the file's entry wins on a
    // clash. For sessions, insert keeps the in-memory value for a duplicate token.
    for (Account& account : taken_accounts) accounts[account.email] = std::move(account);
    sessions.insert(taken_sessions.begin(), taken_sessions.end());
    for (auto& [email, at] : taken_logins) last_login[email] = std::move(at);
    // max keeps ids issued before loading from being reused: in memory 5 and in the file 3 stays
    // 5.
    next_account = std::max(next_account, taken_next);
  }

  // Rewrites the state file, when there is one, after a change; caller holds
  // the mutex. A failed write leaves the last good file and is reported.
  void save_state() const {
    if (!state_file) return;
    // Owner-only access, since the file holds the passwords and tokens as they are.
    if (auto written = platform::write_file_atomically(*state_file, state_json().dump(2) + "\n",
                                                       platform::FileAccess::owner_only);
        !written) {
      std::fprintf(stderr, "vendor double: %s\n", written.error().full_text().c_str());
    }
  }

  // Caller holds the mutex.
  Json session_answer(const Account& account) {
    // Each call adds a fresh token, and earlier tokens for the account stay valid. expires_at (30
    // days, 2,592,000 seconds ahead) is only reported; signed_in_email does not check it.
    std::string token = random_hex(24);
    sessions[token] = account.email;
    last_login[account.email] = format_whole_seconds(now_utc());
    save_state();
    return Json{{"token", token},
                {"expires_at", format_rfc3339(add_seconds(now_utc(), 30 * 24 * 3600))},
                {"end_user_id", account.id},
                {"email", account.email},
                {"display_name", account.display_name ? Json(*account.display_name) : Json()}};
  }

  // Caller holds the mutex.
  std::string add_account_locked(Account account) {
    // An id is generated only when it is empty: with next_account 1 this gives "user-0001" and
    // leaves the counter at 2. A given id leaves the counter unchanged, and an existing email's
    // account is replaced.
    if (account.id.empty()) account.id = fmt::format("user-{:04}", next_account++);
    std::string id = account.id;
    std::string email = account.email;
    accounts[email] = std::move(account);
    save_state();
    return id;
  }

  Answer do_register(const httplib::Request& req) {
    auto body = object_body(req);
    if (!body) return error_answer(400, "body must be a JSON object");
    auto email = text_member(*body, "email");
    auto password = text_member(*body, "password");
    if (!email || !password) return error_answer(400, "email and password are required");
    std::lock_guard guard(mutex);
    // A duplicate email answers 409 before anything is changed.
    if (accounts.contains(*email)) return error_answer(409, "email already registered");
    Account account{.email = *email, .password = *password,
                    .display_name = text_member(*body, "display_name"),
                    .created_at = format_whole_seconds(now_utc())};
    add_account_locked(std::move(account));
    // Registering signs the new account straight in, with the same answer shape as login.
    return json_answer(200, session_answer(accounts.at(*email)));
  }

  Answer do_login(const httplib::Request& req) {
    auto body = object_body(req);
    if (!body) return error_answer(400, "body must be a JSON object");
    auto email = text_member(*body, "email");
    auto password = text_member(*body, "password");
    std::lock_guard guard(mutex);
    // A missing email, unknown email, missing password and wrong password all give the same 401.
    auto it = email ? accounts.find(*email) : accounts.end();
    if (it == accounts.end() || !password || it->second.password != *password) {
      return error_answer(401, "invalid email or password");
    }
    return json_answer(200, session_answer(it->second));
  }

  Answer do_logout(const httplib::Request& req) {
    std::lock_guard guard(mutex);
    if (!signed_in_email(req)) return error_answer(401, "not signed in");
    // The 7 characters dropped are the "Bearer " prefix that signed_in_email has just checked.
    sessions.erase(req.get_header_value("Authorization").substr(7));
    save_state();
    return json_answer(200, Json{{"ok", true}});
  }

  Answer do_me(const httplib::Request& req) {
    std::lock_guard guard(mutex);
    auto email = signed_in_email(req);
    if (!email) return error_answer(401, "not signed in");
    const Account& a = accounts.at(*email);
    return json_answer(200, Json{{"id", a.id},
                                 {"email", a.email},
                                 {"display_name", a.display_name ? Json(*a.display_name) : Json()},
                                 {"status", a.status},
                                 {"created_at", a.created_at},
                                 {"last_login_at", last_login.contains(a.email)
                                                       ? Json(last_login.at(a.email))
                                                       : Json()}});
  }

  Answer do_library(const httplib::Request& req) {
    std::lock_guard guard(mutex);
    auto email = signed_in_email(req);
    if (!email) return error_answer(401, "not signed in");
    Json licenses = Json::array();
    // operator[] creates an empty library for an account without one, so it gets an empty list
    // rather than an error.
    for (const License& l : library[*email]) {
      licenses.push_back(Json{{"license_id", l.license_id},
                              {"license_key_prefix", l.license_key_prefix},
                              {"app_id", l.app_id},
                              {"app_name", l.app_name},
                              {"publisher", l.publisher},
                              {"status", l.status},
                              {"created_at", l.created_at},
                              {"downloads_used", l.downloads_used},
                              {"download_limit_total", l.download_limit_total}});
    }
    return json_answer(200, Json{{"licenses", licenses}});
  }

  // The body is parsed before locking, but sign-in is checked before the body, so an
  // unauthenticated bad body gets 401, not 400.
  Answer do_heartbeat(const httplib::Request& req) {
    auto body = object_body(req);
    std::lock_guard guard(mutex);
    auto email = signed_in_email(req);
    if (!email) return error_answer(401, "not signed in");
    if (!body || !body->contains("installed") || !(*body)["installed"].is_array()) {
      return error_answer(400, "installed must be a list");
    }
    HeartbeatTally tally;
    const auto& owned = library[*email];
    // An entry is accepted only if it is an object whose license_id matches one of the account's
    // licences; anything else counts as rejected_unclaimed. Three entries with one owned id give 1
    // accepted and 2 rejected. rejected_bad_build is always 0.
    for (const Json& item : (*body)["installed"]) {
      auto id = item.is_object() ? text_member(item, "license_id") : std::nullopt;
      bool claimed = id && std::ranges::any_of(owned, [&](const License& l) {
                       return l.license_id == *id;
                     });
      ++(claimed ? tally.accepted : tally.rejected_unclaimed);
    }
    // Replaces the previous tally, which tests read through last_heartbeat().
    last_heartbeat = tally;
    return json_answer(200, Json{{"accepted", tally.accepted},
                                 {"rejected_unclaimed", tally.rejected_unclaimed},
                                 {"rejected_bad_build", 0}});
  }

  // No sign-in is needed; the license_id in the body alone selects the app.
  Answer do_manifest(const httplib::Request& req) {
    auto body = object_body(req);
    auto license_id = body ? text_member(*body, "license_id") : std::nullopt;
    if (!license_id) return error_answer(400, "license_id is required");
    ManifestApp app;
    {
      std::lock_guard guard(mutex);
      auto it = manifest_apps.find(*license_id);
      if (it == manifest_apps.end()) return error_answer(404, "unknown license");
      app = it->second;
      // The download URL points at /payloads/<payload_name>, so the bytes are registered again
      // under that name. The lock is released before the hashing and signing below.
      payloads[app.payload_name] = app.payload_bytes;
    }
    const Timestamp now = now_utc();
    // When a test supplies install_options, it replaces the whole default object.
    Json install_options = app.install_options.value_or(
        Json{{"default_install_dir_template", default_install_dir_template(app.name)},
             {"executable", app.payload_name},
             {"create_start_menu_entry", false},
             {"create_desktop_shortcut", false}});
    // ordered_json keeps keys in insertion order, so the signed text has a fixed layout. Each
    // optional field of ManifestApp overrides its default, such as issued_at now and expires_at
    // 3600 seconds later. include_sha256 false sends null, and announced_sha256, when set, is sent
    // in place of the digest of payload_bytes.
    OrderedJson manifest{
        {"v", app.schema_version},
        {"issued_at", app.issued_at.value_or(format_whole_seconds(now))},
        {"expires_at", app.expires_at.value_or(format_whole_seconds(add_seconds(now, 3600)))},
        {"license_id", app.license_id.value_or(*license_id)},
        {"app",
         {{"id", app.app_id},
          {"name", app.name},
          {"publisher", app.publisher},
          {"version", app.version},
          {"platform", app.platform}}},
        {"payload",
         {{"download_url", app.download_url.value_or(base_url() + "/payloads/" + app.payload_name)},
          {"sha256_hex", app.include_sha256 ? OrderedJson(app.announced_sha256.value_or(
                                                  sha256_hex(app.payload_bytes)))
                                            : OrderedJson()},
          {"size_bytes", app.payload_bytes.size()},
          {"filename", app.payload_name},
          {"artifact_type", app.artifact_type}}},
        {"install_options", OrderedJson::parse(install_options.dump())},
        {"protected", false},
        {"code_signed", true}};
    // This exact text is both signed and encoded into the envelope.
    const std::string text = manifest.dump();
    // kUnknownSigningKey selects a throwaway key; any other key_name goes to make_envelope.
    return Answer{200, envelope_json(app.key_name == kUnknownSigningKey
                                         ? envelope_signed_by_fresh_key(text)
                                         : make_envelope(text, app.key_name))};
  }

  // Records the request, then answers it as the endpoint's behaviour says.
  void serve(Endpoint endpoint, const httplib::Request& req, httplib::Response& res,
             Answer (Impl::*normal)(const httplib::Request&)) {
    // Recording comes before any behaviour, so stalled and forced answers still show up in
    // requests().
    record(req);
    const EndpointBehaviour b = behaviour(endpoint);
    stall(b.stall_before_headers);
    // A forced status wins over malformed_json, which wins over the normal handler. In the first
    // two cases the handler does not run, so no state changes.
    Answer answer = b.status ? Answer{*b.status, b.body}
                    : b.malformed_json ? Answer{200, std::string(kMalformedJson)}
                                       : (this->*normal)(req);
    res.status = answer.status;
    // Without a body stall, or with an empty body, the answer is sent in one piece.
    if (b.stall_in_body.count() <= 0 || answer.body.empty()) {
      res.set_content(answer.body, "application/json");
      return;
    }
    // First half, a pause, then the rest.
    auto text = std::make_shared<std::string>(std::move(answer.body));
    // At least one byte goes first: a 1-byte body sends 1 byte and then nothing more, while a
    // 9-byte body sends 4 bytes, pauses, then sends 5.
    const std::size_t half = std::max<std::size_t>(1, text->size() / 2);
    res.set_content_provider(
        text->size(), "application/json",
        [this, text, half, pause = b.stall_in_body](std::size_t offset, std::size_t,
                                                     httplib::DataSink& sink) {
          // httplib calls again with offset moved past what was written; the first call sends half
          // and pauses, and the next sends the remainder.
          if (offset == 0) {
            sink.write(text->data(), half);
            stall(pause);
            return true;
          }
          sink.write(text->data() + offset, text->size() - offset);
          return true;
        });
  }

  void serve_payload(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard guard(mutex);
    // matches[1] is the name captured by the /payloads/([^/]+) route; an unknown name answers 404
    // with no body.
    auto it = payloads.find(req.matches[1].str());
    if (it == payloads.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  void route(Endpoint endpoint, Answer (Impl::*normal)(const httplib::Request&)) {
    auto handler = [this, endpoint, normal](const httplib::Request& req, httplib::Response& res) {
      serve(endpoint, req, res, normal);
    };
    const std::string path(endpoint_path(endpoint));
    // me and library are GET routes; every other endpoint is POST.
    if (endpoint == Endpoint::me || endpoint == Endpoint::library) {
      server.Get(path, handler);
    } else {
      server.Post(path, handler);
    }
  }
};

std::string_view endpoint_path(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::login: return "/v1/end-user/login";
    case Endpoint::register_account: return "/v1/end-user/register";
    case Endpoint::logout: return "/v1/end-user/logout";
    case Endpoint::me: return "/v1/end-user/me";
    case Endpoint::library: return "/v1/end-user/library";
    case Endpoint::heartbeat: return "/v1/end-user/heartbeat";
    case Endpoint::manifest: return "/v1/public/installer/manifest";
  }
  // Reached only for a value outside the enum.
  fatal("unknown endpoint");
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Stored names are already lowercase (see Impl::record), so only the wanted name is lowered; the
  // first match wins.
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

VendorDouble::VendorDouble(int port) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.route(Endpoint::login, &Impl::do_login);
  d.route(Endpoint::register_account, &Impl::do_register);
  d.route(Endpoint::logout, &Impl::do_logout);
  d.route(Endpoint::me, &Impl::do_me);
  d.route(Endpoint::library, &Impl::do_library);
  d.route(Endpoint::heartbeat, &Impl::do_heartbeat);
  d.route(Endpoint::manifest, &Impl::do_manifest);
  // Payload downloads skip serve, so behaviours never apply to them, though each download is still
  // recorded.
  d.server.Get(R"(/payloads/([^/]+))", [&d](const httplib::Request& req, httplib::Response& res) {
    d.serve_payload(req, res);
  });
  // Bounds how long stop() waits for an idle keep-alive connection.
  d.server.set_keep_alive_timeout(1);

  // Port 0 asks for any free port. bind_to_any_port returns that port, or a negative value on
  // failure, which the d.port check catches.
  if (port == 0) {
    d.port = d.server.bind_to_any_port("127.0.0.1");
  } else if (d.server.bind_to_port("127.0.0.1", port)) {
    d.port = port;
  }
  if (d.port <= 0) fatal(fmt::format("vendor double: cannot listen on 127.0.0.1:{}", port));
  // Binding is done before the thread starts, so the port is already known. The wait that follows
  // lets requests sent right after construction find the server listening.
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  while (!d.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

VendorDouble::~VendorDouble() { stop(); }

// stopping is set under the mutex before the notify, so waiting stalls see it and return. A second
// call, as from the destructor, skips the join because the thread is no longer joinable.
void VendorDouble::stop() {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string VendorDouble::base_url() const { return impl_->base_url(); }
int VendorDouble::port() const { return impl_->port; }

// Unlike registration over HTTP, an existing email's account is replaced rather than refused.
std::string VendorDouble::add_account(Account account) {
  std::lock_guard guard(impl_->mutex);
  return impl_->add_account_locked(std::move(account));
}

void VendorDouble::set_library(const std::string& email, std::vector<License> licenses) {
  std::lock_guard guard(impl_->mutex);
  impl_->library[email] = std::move(licenses);
}

std::string VendorDouble::issue_token(const std::string& email) {
  std::lock_guard guard(impl_->mutex);
  auto it = impl_->accounts.find(email);
  if (it == impl_->accounts.end()) fatal(fmt::format("vendor double: no account {}", email));
  // Gives a token the way a login would, which also updates last_login and the state file.
  return impl_->session_answer(it->second)["token"].get<std::string>();
}

void VendorDouble::set_manifest_app(const std::string& license_id, ManifestApp app) {
  std::lock_guard guard(impl_->mutex);
  // The payload is downloadable from now on, even before any manifest request.
  impl_->payloads[app.payload_name] = app.payload_bytes;
  impl_->manifest_apps[license_id] = std::move(app);
}

HeartbeatTally VendorDouble::last_heartbeat() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->last_heartbeat;
}

void VendorDouble::set_behaviour(Endpoint endpoint, EndpointBehaviour behaviour) {
  std::lock_guard guard(impl_->mutex);
  impl_->behaviours[endpoint] = std::move(behaviour);
}

void VendorDouble::clear_behaviour(Endpoint endpoint) {
  std::lock_guard guard(impl_->mutex);
  impl_->behaviours.erase(endpoint);
}

// Ends only stalls already waiting; a stall that starts later waits its full duration.
void VendorDouble::release_stalls() {
  {
    std::lock_guard guard(impl_->mutex);
    ++impl_->stalls_released;
  }
  impl_->wake.notify_all();
}

// An existing file is merged into the current state (see take_state), and a missing file is
// accepted. Either way, the merged state is written back at once. On a read or parse failure,
// state_file stays as it was and nothing is written.
Status VendorDouble::keep_state_in(const std::filesystem::path& file) {
  std::lock_guard guard(impl_->mutex);
  const std::string shown = platform::path_to_text(file);
  std::error_code ec;
  // The error_code form lets a status that cannot be read be told apart from a file that does not
  // exist.
  if (std::filesystem::exists(file, ec)) {
    auto text = read_whole_file(file);
    if (!text) return fail(fmt::format("cannot read {}: {}", shown, text.error().message()));
    try {
      impl_->take_state(Json::parse(*text));
    } catch (const Json::exception& e) {
      return fail(fmt::format("{} is not a state of the vendor double: {}", shown, e.what()));
    }
  } else if (ec) {
    return fail(fmt::format("cannot read {}: {}", shown, ec.message()));
  }
  impl_->state_file = file;
  impl_->save_state();
  return {};
}

// Returns a copy taken under the lock, so the caller can iterate while the server keeps recording.
std::vector<RecordedRequest> VendorDouble::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->recorded;
}

// Matches the path exactly, in the order the requests were recorded.
std::vector<RecordedRequest> VendorDouble::requests_to(std::string_view path) const {
  std::lock_guard guard(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void VendorDouble::clear_requests() {
  std::lock_guard guard(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace zentarix::testing
