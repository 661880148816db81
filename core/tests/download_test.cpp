/*
 * Drives download_payload against a local HTTP test server. For each way a download can end, it
 * checks the outcome or the error text, the file left at the destination, and the log events
 * emitted. The fixture counts requests and records the last User-Agent through a pre-routing
 * handler, and it captures every log event through the log capture hook. Each is read under its
 * own mutex because the server and the download run on other threads. On non-Windows builds, the
 * write-failure tests cap the process's file size so that disk writes fail part way.
 */
#include "zentarix/core/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <csignal>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zentarix/common/log.hpp"
#include "zentarix/common/text.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Known SHA-256 test vectors (FIPS 180-4 examples).
constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The same digest in upper case; the announced checksum is compared without regard to case.
constexpr std::string_view kAbcShaUpper =
    "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Far longer than any 1 s limit in kShort, so only the download's own timeouts can end a stalled
// request.
constexpr auto kForever = std::chrono::milliseconds(60'000);

// The timeout texts in the error messages below ("1s") follow from these 1000 ms limits.
const DownloadLimits kShort{.connect_timeout = 1000ms, .response_timeout = 1000ms,
                            .per_read_timeout = 1000ms};
// For bodies of megabytes, which a busy machine may take seconds to serve.
const DownloadLimits kPatient{.connect_timeout = 30'000ms, .response_timeout = 30'000ms,
                              .per_read_timeout = 30'000ms};

// Every mismatch error ends with this advice, so tests compare the whole message.
const std::string kMismatchAdvice =
    "Most likely cause: antivirus quarantined the file mid-download. Add an AV exclusion for the "
    "install directory and try again.";

// Each test gets a fresh server, temporary folder, request count and event list.
class DownloadTest : public ::testing::Test {
 protected:
  zentarix::testing::HttpServer server;
  zentarix::testing::TempDir dir;
  std::atomic<int> requests{0};
  std::mutex seen_mutex;
  std::string seen_user_agent;
  std::vector<log::Event> events;
  std::mutex events_mutex;

  void SetUp() override {
    // Runs before routing for every request and then returns Unhandled, so the registered route
    // still serves it; requests lets a test prove that nothing reached the server.
    server.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      ++requests;
      std::lock_guard lock(seen_mutex);
      seen_user_agent = req.get_header_value("User-Agent");
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Events arrive from the download's threads, hence the lock around the shared vector.
    log::set_capture_hook([this](const log::Event& e) {
      std::lock_guard lock(events_mutex);
      events.push_back(e);
    });
  }
  // The hook is removed so that later logging does not reach a destroyed fixture.
  void TearDown() override { log::set_capture_hook({}); }

  void serve(const std::string& path, std::string body, int status = 200) {
    // The body and status are captured by value, so the handler still works after the caller's
    // string is gone.
    server.server().Get(path, [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }

  // Announces `announced` bytes, sends the first `sent` of them and cuts the connection.
  void serve_cut(const std::string& path, std::size_t announced, std::size_t sent) {
    server.server().Get(path, [announced, sent](const httplib::Request&, httplib::Response& res) {
      // The provider writes the first sent bytes and returns false, so fewer bytes arrive than the
      // announced length.
      res.set_content_provider(announced, "application/octet-stream",
                               [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 const std::string first(sent, 'c');
                                 sink.write(first.data(), first.size());
                                 return false;
                               });
    });
  }

  Result<DownloadOutcome> download(const std::string& path, DownloadRequest request,
                                   const DownloadLimits& limits = kShort) {
    return download_payload(server.url(path), request, limits);
  }

  fs::path dest(const std::string& name = "payload.bin") const { return dir.path() / name; }

  // Only events of the download target are kept, in the order they were emitted.
  std::vector<std::string> event_messages() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.target == "zentarix_installer_core::download") out.push_back(e.message);
    }
    return out;
  }

  // Returns the first captured event with exactly this message, of any target.
  std::optional<log::Event> event(const std::string& message) {
    std::lock_guard lock(events_mutex);
    for (const auto& e : events) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }
};

std::string field_value(const log::Event& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name == name) return f.value;
  }
  // A placeholder that no expected value matches, so a missing field fails the comparison with
  // readable output.
  return "<missing>";
}

std::string mismatch_text(const std::string& expected, std::string_view got) {
  // The expected line shows the announced checksum after trimming and lower-casing, followed by
  // the digest actually computed.
  return "payload integrity check failed (sha256 mismatch).\nExpected: " + expected +
         "\nGot:      " + std::string(got) + "\n" + kMismatchAdvice;
}

TEST_F(DownloadTest, AnnouncedChecksumMatchesWhateverItsCaseAndSurroundingSpace) {
  serve("/abc", "abc");
  server.start();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lower case", std::string(kAbcSha)},
      {"upper case", std::string(kAbcShaUpper)},
      {"spaces and a line break", "  " + std::string(kAbcShaUpper) + "\r\n"},
      {"tab before", "\t" + std::string(kAbcSha)},
      {"Unicode spaces", "\u3000\u00a0" + std::string(kAbcSha) + "\u2029"},
  };
  for (const auto& [what, announced] : cases) {
    // Each case writes its own file, so every file can be checked after its download.
    const auto path = dest(what + ".bin");
    auto outcome = download("/abc", {.dest = path, .expected_size = 3, .expected_sha256 = announced});
    ASSERT_TRUE(outcome.has_value()) << what << ": " << outcome.error().full_text();
    EXPECT_EQ(outcome->sha256_hex, kAbcSha) << what;
    EXPECT_EQ(outcome->bytes_written, 3u) << what;
    EXPECT_EQ(outcome->path, path) << what;
    EXPECT_EQ(zentarix::testing::read_file(path), "abc") << what;
  }
  // The verified event carries the computed lower-case digest, not the text that was announced.
  auto verified = event("payload sha256 verified");
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->level, log::Level::info);
  EXPECT_EQ(field_value(*verified, "sha256"), kAbcSha);
}

TEST_F(DownloadTest, ChecksumThatDiffersDeletesTheFile) {
  serve("/abc", "abc");
  server.start();
  struct Case {
    std::string what;
    std::string announced;
    std::string expected_line;  // after trimming and lower-casing
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"white space only", " \t\r\n", ""},
      {"Unicode white space only", "\u2003\u00a0", ""},
      {"another digest", std::string(kEmptySha), std::string(kEmptySha)},
      {"inner space", "BA7816BF 8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
       "ba7816bf 8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"truncated", std::string(kAbcSha.substr(0, 63)), std::string(kAbcSha.substr(0, 63))},
      {"full-width digits are not ASCII", "\uff42" + std::string(kAbcSha.substr(1)),
       "\uff42" + std::string(kAbcSha.substr(1))},
  };
  for (const auto& c : cases) {
    const auto path = dest("mismatch.bin");
    // An announced but empty checksum is compared like any other and fails; only a missing
    // checksum skips the check, as the next test shows.
    auto outcome = download("/abc", {.dest = path, .expected_sha256 = c.announced});
    ASSERT_FALSE(outcome.has_value()) << c.what;
    // Trimming removes only surrounding white space, so an inner space stays, and a full-width
    // letter is not folded to ASCII.
    EXPECT_EQ(outcome.error().message, mismatch_text(c.expected_line, kAbcSha)) << c.what;
    EXPECT_TRUE(outcome.error().causes.empty()) << c.what;
    // The same path is reused by every case, and each failing download must leave it deleted.
    EXPECT_FALSE(fs::exists(path)) << c.what;
  }
  // No case may log the verified event.
  EXPECT_FALSE(event("payload sha256 verified").has_value());
}

TEST_F(DownloadTest, EmptyBodyWithoutChecksumIsAcceptedWithAWarning) {
  serve("/empty", "");
  server.start();
  // No expected_sha256 is given: the body is accepted, but a warning is logged.
  auto outcome = download("/empty", {.dest = dest()});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  EXPECT_EQ(outcome->bytes_written, 0u);
  EXPECT_EQ(outcome->sha256_hex, kEmptySha);
  // An empty body still creates the file, with zero bytes.
  EXPECT_TRUE(fs::exists(dest()));
  EXPECT_EQ(fs::file_size(dest()), 0u);

  auto warning = event("manifest had no sha256 (security downgrade — accepting payload)");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, log::Level::warn);
  EXPECT_EQ(warning->target, "zentarix_installer_core::download");
  // The warning carries the digest computed over the bytes received, here the digest of no bytes.
  EXPECT_EQ(field_value(*warning, "sha256"), kEmptySha);
}

TEST_F(DownloadTest, LogsTheStartWithUrlAndDestination) {
  serve("/abc", "abc");
  server.start();
  ASSERT_TRUE(download("/abc", {.dest = dest(), .expected_sha256 = std::string(kAbcSha)}).has_value());
  // A successful verified download emits exactly these two download events, in this order.
  EXPECT_EQ(event_messages(),
            (std::vector<std::string>{"starting payload download", "payload sha256 verified"}));
  auto start = event("starting payload download");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->level, log::Level::info);
  EXPECT_EQ(field_value(*start, "url"), server.url("/abc"));
  EXPECT_EQ(field_value(*start, "dest"), dest().string());
}

TEST_F(DownloadTest, SizeOtherThanAnnouncedIsAccepted) {
  const std::string body(100'000, 'z');
  serve("/z", body);
  server.start();
  // The announced size is not enforced: smaller (10), zero and far larger (2^40) all succeed with
  // all 100000 bytes.
  for (const std::uint64_t announced : {std::uint64_t{10}, std::uint64_t{0}, std::uint64_t{1} << 40}) {
    auto outcome = download("/z", {.dest = dest(), .expected_size = announced});
    ASSERT_TRUE(outcome.has_value()) << announced << ": " << outcome.error().full_text();
    EXPECT_EQ(outcome->bytes_written, body.size()) << announced;
    // The same dest is reused, so the matching size also shows that each download replaces the
    // earlier file.
    EXPECT_EQ(fs::file_size(dest()), body.size()) << announced;
  }
}

// A one-shot digest of the whole body, to check the sink's block-by-block digest against.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_encode(std::span<const std::uint8_t>(digest, length));
}

// The body is hashed and written in blocks of 64 KiB through a ring of
// eight; sizes around a block and around the ring, and one many times the
// ring, arrive whole with the right digest.
TEST_F(DownloadTest, BodiesAroundBlockAndRingSizesArriveWhole) {
  // Must match the block size the sink uses for the sizes below to fall around its edges.
  constexpr std::size_t kBlock = 65536;
  // One byte, one block less one, one block, one block plus one, the whole ring of eight, the ring
  // plus one, and over three MiB, which reuses every slot several times.
  const std::size_t sizes[] = {1, kBlock - 1, kBlock, kBlock + 1, 8 * kBlock, 8 * kBlock + 1,
                               3 * 1024 * 1024 + 17};
  for (const std::size_t size : sizes) {
    std::string body(size, '\0');
    // The pattern depends on both the position and the size, so a block written out of order or
    // into the wrong body changes the digest.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + size) % 256);
    const std::string path = "/body-" + std::to_string(size);
    serve(path, body);
  }
  server.start();
  for (const std::size_t size : sizes) {
    std::string body(size, '\0');
    // The body is rebuilt with the same formula as above; the two loops must stay the same for the
    // digests to agree.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + size) % 256);
    const std::string expected = sha256_hex(body);
    auto outcome = download("/body-" + std::to_string(size),
                            {.dest = dest(), .expected_size = size, .expected_sha256 = expected},
                            kPatient);
    ASSERT_TRUE(outcome.has_value()) << size << ": " << outcome.error().full_text();
    EXPECT_EQ(outcome->bytes_written, size);
    EXPECT_EQ(outcome->sha256_hex, expected) << size;
    EXPECT_TRUE(zentarix::testing::read_file(dest()) == body) << size;
  }
}

TEST_F(DownloadTest, StatusOutside2xxTouchesNoFile) {
  serve("/missing", "not here", 404);
  serve("/capped", "cap reached", 499);
  // 304 is outside 2xx as well, so it also fails; an unregistered code such as 499 prints as
  // "<unknown status code>".
  serve("/moved", "", 304);
  server.start();
  const std::string tail =
      " — most likely the per-license download cap is reached or the session expired. Contact the "
      "vendor for help.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/missing", "download URL returned HTTP 404 Not Found" + tail},
      {"/capped", "download URL returned HTTP 499 <unknown status code>" + tail},
      {"/moved", "download URL returned HTTP 304 Not Modified" + tail},
  };
  for (const auto& [path, text] : cases) {
    // A destination inside a folder that does not exist yet shows whether anything was created
    // before the status was checked.
    const auto nested = dir.path() / "new-folder" / "payload.bin";
    auto outcome = download(path, {.dest = nested});
    ASSERT_FALSE(outcome.has_value()) << path;
    EXPECT_EQ(outcome.error().message, text);
    EXPECT_TRUE(outcome.error().causes.empty());
    // The folder must not exist afterwards: nothing is created on disk when the status is
    // rejected.
    EXPECT_FALSE(fs::exists(nested.parent_path())) << path;
  }
  // An existing file at dest keeps its content.
  zentarix::testing::write_file(dest(), "previous");
  ASSERT_FALSE(download("/missing", {.dest = dest()}).has_value());
  // A rejected status leaves an existing file at dest as it was.
  EXPECT_EQ(zentarix::testing::read_file(dest()), "previous");
}

TEST_F(DownloadTest, CreatesMissingDestinationFolders) {
  serve("/abc", "abc");
  server.start();
  const auto nested = dir.path() / "a" / "b" / "c" / "payload.bin";
  // Every missing folder on the way to dest is created.
  auto outcome = download("/abc", {.dest = nested, .expected_sha256 = std::string(kAbcSha)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().full_text();
  EXPECT_EQ(zentarix::testing::read_file(nested), "abc");
}

TEST_F(DownloadTest, DestinationThatCannotBeCreatedFailsWithCreate) {
  serve("/abc", "abc");
  server.start();
  const auto folder = dir.path() / "a-folder";
  fs::create_directory(folder);
  // The destination is an existing folder, so opening it as a file fails.
  auto outcome = download("/abc", {.dest = folder});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "create " + folder.string());
#ifdef _WIN32
  const std::string os_text = "Permission denied";  // what Windows says of a folder opened for writing
#else
  const std::string os_text = "Is a directory";
#endif
  // The OS error text is the only cause under the "create" message.
  EXPECT_EQ(outcome.error().causes, std::vector<std::string>{os_text});
  // The failed open leaves the folder in place.
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DownloadTest, BodyThatStallsFailsAndDeletesThePartialFile) {
  server.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        100'000, "application/octet-stream",
        [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first call sends 20000 of the 100000 announced bytes; the next one stalls the
          // server, so the body stops part way.
          if (offset == 0) {
            const std::string first(20'000, 'p');
            sink.write(first.data(), first.size());
            return true;
          }
          server.stall(kForever);
          return false;
        });
  });
  server.start();
  auto outcome = download("/stall", {.dest = dest(), .expected_size = 100'000});
  ASSERT_FALSE(outcome.has_value());
  // The per-read limit of 1 s ends the read, and the error names it.
  EXPECT_EQ(outcome.error().full_text(),
            "read response body: timed out reading the response body: no data arrived for 1s");
  // The partial file of 20000 bytes is deleted.
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadTest, ConnectionCutInsideTheBodyDeletesThePartialFile) {
  // 10000 of 50000 announced bytes arrive before the connection ends.
  serve_cut("/cut", 50'000, 10'000);
  server.start();
  auto outcome = download("/cut", {.dest = dest()});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "read response body");
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadTest, ServerSilentBeforeTheHeadersFailsWithGet) {
  server.server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
    // The handler stalls before setting any content, so no headers arrive and the response timeout
    // fires.
    server.stall(kForever);
    res.set_content("late", "text/plain");
  });
  server.start();
  zentarix::testing::write_file(dest(), "previous");
  auto outcome = download("/silent", {.dest = dest()});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().full_text(), "GET " + server.url("/silent") +
                                             ": timed out waiting for the response headers after 1s");
  // Headers never came, so the existing file at dest is untouched.
  EXPECT_EQ(zentarix::testing::read_file(dest()), "previous");
}

TEST_F(DownloadTest, UnreachableServerFailsWithGetAndLeavesDestAlone) {
  server.start();
  const std::string url = server.url("/gone");
  // The server is stopped after its URL is taken, so the request has nowhere to connect.
  server.stop();
  zentarix::testing::write_file(dest(), "previous");
  auto outcome = download_payload(url, {.dest = dest()}, kShort);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "GET " + url);
  // The transport error sits among the causes, under "GET <url>".
  EXPECT_THAT(outcome.error().full_text(), HasSubstr("error sending request"));
  EXPECT_EQ(zentarix::testing::read_file(dest()), "previous");
}

TEST_F(DownloadTest, UserAgentIsTheRequestsOrTheInstallerDefault) {
  serve("/abc", "abc");
  server.start();
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Zentarix-Installer/1.0.17"},
      {"Custom Agent/2 (tab\there)", "Custom Agent/2 (tab\there)"},
  };
  for (const auto& [given, sent] : cases) {
    ASSERT_TRUE(download("/abc", {.dest = dest(), .user_agent = given}).has_value()) << sent;
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen_user_agent, sent);
  }
}

TEST_F(DownloadTest, UserAgentWithControlCharacterFailsBeforeAnythingIsSent) {
  serve("/abc", "abc");
  server.start();
  zentarix::testing::write_file(dest(), "previous");
  // A line feed and a DEL are both refused.
  for (const char* agent : {"Agent/1\nX-Evil: 1", "Agent/1\x7f"}) {
    auto outcome = download("/abc", {.dest = dest(), .user_agent = agent});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "cannot build the HTTP client for the payload download");
    EXPECT_THAT(outcome.error().full_text(), HasSubstr("the HTTP client cannot be built"));
  }
  // No request reached the server and no download event was logged, not even the start event.
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(event_messages().empty());
  // The failure comes before any file handling, so the existing file keeps its content.
  EXPECT_EQ(zentarix::testing::read_file(dest()), "previous");
}

#ifndef _WIN32  // Windows has no per-process file-size limit to provoke the failure with.
// Caps the size of files this process may write, so that writes fail with
// EFBIG the way a full disk would make them fail.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    // The old limit is saved so the destructor can restore it; only the soft limit is changed
    // below.
    getrlimit(RLIMIT_FSIZE, &previous_);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    // Restores the limit first, then the old handler.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(DownloadTest, WriteFailureDeletesTheFile) {
  // 300000 bytes against a 64 KiB cap: the first 65536-byte block fits exactly, and the second
  // write fails.
  serve("/big", std::string(300'000, 'w'));
  // Fits one block, so only the final write reaches the disk.
  serve("/small", std::string(6000, 's'));
  // Many times the ring: the transfer waits for room when the write fails.
  serve("/huge", std::string(4 * 1024 * 1024, 'h'));
  // A write fails before the connection is cut: the write error wins, as
  // the write came first.
  serve_cut("/cut", 900'000, 300'000);
  server.start();
  struct Case {
    std::string path;
    rlim_t cap;
  };
  // Each FileSizeCap lives for one loop pass, so the cap is lifted before the next case runs.
  for (const Case& c : {Case{"/big", 64 * 1024}, Case{"/small", 4096}, Case{"/huge", 256 * 1024},
                        Case{"/cut", 64 * 1024}}) {
    FileSizeCap cap(c.cap);
    auto outcome =
        download(c.path, {.dest = dest("payload.bin"), .expected_size = 300'000}, kPatient);
    ASSERT_FALSE(outcome.has_value()) << c.path;
    // "File too large" is the EFBIG text; the nested error has the sink's "write to disk" context.
    EXPECT_EQ(outcome.error().full_text(), "write to disk: File too large") << c.path;
    // Each failed write removes the partial file.
    EXPECT_FALSE(fs::exists(dest("payload.bin"))) << c.path;
  }
}
#endif

}  // namespace
}  // namespace zentarix::core
