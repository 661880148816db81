/*
 * Runs the payload sink as a ring of kRingBlocks slots shared by three threads. The transfer
 * thread fills slots in append_to_sink and hands each full one over with hand_block; the hasher
 * and the writer each consume handed blocks in order in run_worker; close_sink marks the sink
 * closed, lets both workers drain and then joins them. Three counters under the mutex (handed,
 * hashed, written) record progress. Block n always lives in slot n % kRingBlocks, and a slot is
 * refilled only after both workers have moved past it. Each waiting flag is true only while its
 * thread sleeps, so a notify is sent only when someone is waiting.
 */
#include "payload_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>

#include "zentarix/common/error.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::core {
namespace {

std::string errno_text(int error) {
  // A stream can fail without setting errno, so errno 0 gets a fixed text instead of the
  // category's message for 0.
  if (error == 0) return "unknown error";
  return std::generic_category().message(error);
}

std::optional<std::string> write_block(std::ofstream& file, const RingBlock& block) {
  // Cleared first so that a value left over from an earlier call is not reported as this write's
  // cause.
  errno = 0;
  file.write(block.bytes.get(), static_cast<std::streamsize>(block.size));
  if (!file) return errno_text(errno);
  return std::nullopt;
}

// One of the two workers: feeds each handed block, in order, to SHA-256 or
// writes it to the file, until the sink is closed and drained. The writer
// stops at its first failed write.
void run_worker(PayloadSink& sink, bool writes) {
  std::uint64_t next = 0;
  // Binds to the flag for this worker's role, so the loop below serves both the hasher and the
  // writer.
  bool& waiting = writes ? sink.writer_waiting : sink.hasher_waiting;
  for (;;) {
    {
      std::unique_lock lock(sink.mutex);
      // The loop re-checks after every wakeup, including spurious ones, and ends only when a new
      // block exists or the sink is closed.
      while (next == sink.handed && !sink.closed) {
        waiting = true;
        sink.block_handed.wait(lock);
        waiting = false;
      }
      // A closed sink whose handed blocks are not all consumed keeps the worker running; it
      // returns only once it has caught up with handed.
      if (next == sink.handed) return;  // closed and drained
    }
    // The block is read without the lock: the transfer thread refills this slot only after this
    // worker's counter has passed it, because wait_for_room looks at min(hashed, written).
    const RingBlock& block = sink.ring[next % kRingBlocks];
    std::optional<std::string> failure;
    if (writes) {
      failure = write_block(sink.file, block);
    } else {
      EVP_DigestUpdate(sink.sha256.get(), block.bytes.get(), block.size);
    }
    ++next;
    std::lock_guard lock(sink.mutex);
    (writes ? sink.written : sink.hashed) = next;
    if (failure) sink.write_failure = std::move(failure);
    if (sink.sender_waiting) sink.block_freed.notify_one();
    // Only the writer stops here; the hasher keeps going. Since written no longer advances,
    // wait_for_room is released by write_failure instead.
    if (failure) return;
  }
}

// Hands the block being filled to the workers.
void hand_block(PayloadSink& sink) {
  std::lock_guard lock(sink.mutex);
  // The size is stored under the lock before handed grows, so a worker that sees the new count
  // also sees the block's final size.
  sink.ring[sink.handed % kRingBlocks].size = sink.filling;
  ++sink.handed;
  sink.filling = 0;
  if (sink.hasher_waiting || sink.writer_waiting) sink.block_handed.notify_all();
}

// Waits until the next block to fill is free; false when a write failed.
bool wait_for_room(PayloadSink& sink) {
  std::unique_lock lock(sink.mutex);
  // Example: handed 10, hashed 9, written 2 gives 10 - 2 = 8 blocks in use, which fills the ring,
  // so the sender waits.
  while (!sink.write_failure && sink.handed - std::min(sink.hashed, sink.written) >= kRingBlocks) {
    sink.sender_waiting = true;
    sink.block_freed.wait(lock);
    sink.sender_waiting = false;
  }
  return !sink.write_failure;
}

}  // namespace

std::optional<std::string> open_sink_file(PayloadSink& sink, const std::filesystem::path& path) {
  sink.file.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  sink.file.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!sink.file.is_open()) return errno_text(errno);
  return std::nullopt;
}

void start_sink(PayloadSink& sink) {
  sink.sha256.reset(EVP_MD_CTX_new());
  if (!sink.sha256 || EVP_DigestInit_ex(sink.sha256.get(), EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 is not available from libcrypto");
  }
  // The bytes are left uninitialised; workers read only the first size bytes of each block, which
  // were copied in.
  for (RingBlock& block : sink.ring) block.bytes = std::make_unique_for_overwrite<char[]>(kBlockSize);
  // The workers start only after the digest and every block exist, since they use both without
  // setup of their own.
  sink.hasher = std::thread(run_worker, std::ref(sink), false);
  sink.writer = std::thread(run_worker, std::ref(sink), true);
}

bool append_to_sink(PayloadSink& sink, std::span<const char> bytes) {
  while (!bytes.empty()) {
    // The block being filled was free when its first byte went in.
    if (sink.filling == 0 && !wait_for_room(sink)) return false;
    // The slot of the next block to be handed, which is the one being filled.
    RingBlock& block = sink.ring[sink.handed % kRingBlocks];
    // Example: with filling 60000 and 10000 bytes arriving, piece is 5536. That fills the block,
    // which is handed; the other 4464 bytes go into the next slot once there is room for it.
    const std::size_t piece = std::min(kBlockSize - sink.filling, bytes.size());
    std::memcpy(block.bytes.get() + sink.filling, bytes.data(), piece);
    sink.filling += piece;
    bytes = bytes.subspan(piece);
    if (sink.filling == kBlockSize) hand_block(sink);
  }
  // Failure is checked again at the end, so even an append that handed no block reports a write
  // that failed earlier.
  std::lock_guard lock(sink.mutex);
  return !sink.write_failure;
}

std::optional<std::string> close_sink(PayloadSink& sink, bool complete) {
  // An incomplete transfer leaves its partly filled block unhanded, so those bytes are neither
  // hashed nor written.
  if (complete && sink.filling > 0) hand_block(sink);
  {
    std::lock_guard lock(sink.mutex);
    sink.closed = true;
    sink.block_handed.notify_all();
  }
  // Both threads are joined before write_failure is read and the file is closed, so no worker
  // still uses either.
  sink.hasher.join();
  sink.writer.join();
  std::optional<std::string> failure = std::move(sink.write_failure);
  // A failing close can lose data too.
  errno = 0;
  sink.file.close();
  // A close error is reported only when no write failed, so the first failure is the one returned.
  if (!failure && sink.file.fail()) failure = errno_text(errno);
  return failure;
}

std::string sink_sha256_hex(PayloadSink& sink) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(sink.sha256.get(), digest, &length) != 1) {
    fatal("SHA-256 could not be finished");
  }
  return hex_encode(std::span<const std::uint8_t>(digest, length));
}

}  // namespace zentarix::core
