#pragma once
// Where the payload download puts the bytes it receives: two threads of its
// own, one feeding them to SHA-256 and one writing them to the file, so that
// hashing and writing overlap with receiving and with each other (SHA-256
// alone runs at about the speed of a whole loopback transfer). The transfer
// thread copies what it receives into a fixed ring of blocks and hands each
// block over once it is full; a block is reused once both threads are done
// with it, so memory stays at the ring's size whatever the payload's size.
//
// Bytes are hashed and written in the order received, each block by one
// write of at most kBlockSize bytes. After a write error the sink takes no
// more bytes; the error is reported by `append` (false) and by `close`.

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace zentarix::core {

inline constexpr std::size_t kBlockSize = 65536;  // one read of the body at most
inline constexpr std::size_t kRingBlocks = 8;     // 512 KiB in all

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

struct RingBlock {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// Shared by the transfer thread and the two workers; members under `mutex`
// unless noted.
struct PayloadSink {
  std::ofstream file;  // the writer's alone while it runs
  Digest sha256;       // the hasher's alone while it runs
  std::array<RingBlock, kRingBlocks> ring;

  std::mutex mutex;
  std::condition_variable block_handed;  // the workers wait for work
  std::condition_variable block_freed;   // the transfer thread waits for room
  std::uint64_t handed = 0;              // blocks handed to the workers
  std::uint64_t hashed = 0;              // blocks fed to SHA-256
  std::uint64_t written = 0;             // blocks written
  bool closed = false;                   // no more blocks will come
  bool hasher_waiting = false;
  bool writer_waiting = false;
  bool sender_waiting = false;
  std::optional<std::string> write_failure;  // the errno text of a failed write

  std::size_t filling = 0;  // the transfer thread's: bytes in the block being filled
  std::thread hasher;
  std::thread writer;
};

// Opens (creating or emptying) `path` as the sink's file, unbuffered: the
// sink writes whole blocks, never more than one read of the body at a time.
// An errno text on failure.
std::optional<std::string> open_sink_file(PayloadSink& sink, const std::filesystem::path& path);

// Starts the workers on the file open_sink_file opened. The sink must stay
// where it is until close_sink returns.
void start_sink(PayloadSink& sink);

// Copies `bytes` into the ring, handing over every block that fills up and
// waiting for room when all blocks are in use. False once a write failed.
bool append_to_sink(PayloadSink& sink, std::span<const char> bytes);

// Hands over the last, partly filled block when `complete`, lets the workers
// finish every block handed over (the writer stops at a failed write), stops
// them and closes the file. Returns the
// first write or close error, if any. Called exactly once after start_sink.
std::optional<std::string> close_sink(PayloadSink& sink, bool complete);

// The SHA-256 of every byte written, as 64 lower-case hexadecimal digits;
// only after close_sink.
std::string sink_sha256_hex(PayloadSink& sink);

}  // namespace zentarix::core
