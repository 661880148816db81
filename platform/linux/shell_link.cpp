// Shell Link (.lnk) files in the documented binary format: a ShellLinkHeader,
// a LinkInfo whose VolumeIDAndLocalBasePath names the target (in the ANSI
// field and, in full, in the Unicode one) and the terminal block. Nothing
// else (working folder, arguments, icon) is written.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {
namespace {

constexpr std::uint32_t header_size = 0x4C;
// Fills bytes 4 to 19 of the header; read_shell_link_target rejects any file whose bytes there
// differ.
constexpr std::array<std::uint8_t, 16> link_clsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t has_link_target_id_list = 0x01;
constexpr std::uint32_t has_link_info = 0x02;
constexpr std::uint32_t is_unicode = 0x80;
constexpr std::uint32_t file_attribute_normal = 0x80;
constexpr std::uint32_t show_normal = 1;
constexpr std::uint32_t volume_id_and_local_base_path = 0x01;
// Equals nine 32-bit fields, the nine put_u32 calls that start the LinkInfo in build_link.
constexpr std::uint32_t link_info_header_size = 0x24;  // with the Unicode offsets
constexpr std::uint32_t drive_fixed = 3;

using Bytes = std::string;

// Little-endian, low byte first; e.g. 0x1234 becomes 34 12. put_u32 does the same with four bytes.
void put_u16(Bytes& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Each UTF-16 unit becomes two little-endian bytes, followed by a two-byte zero terminator.
Bytes utf16le_with_terminator(std::u16string_view units) {
  Bytes out;
  for (const char16_t unit : units) put_u16(out, unit);
  put_u16(out, 0);
  return out;
}

// The ANSI field holds what a code page can: ASCII, '?' for the rest, one
// for each character (a surrogate pair is one).
Bytes ansi_with_terminator(std::u16string_view units) {
  Bytes out;
  for (const char16_t unit : units) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // a pair's second half
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  out += '\0';
  return out;
}

// The checks run before conversion, so the UTF-16 text comes only from an absolute path that is
// valid UTF-8 and has no embedded NUL.
Result<Bytes> build_link(const std::filesystem::path& target) {
  const std::string& text = target.native();
  if (text.empty()) return fail("the link target is empty");
  if (!target.is_absolute()) return fail("the link target is not an absolute path: " + text);
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text)) {
    return fail("the link target is not valid Unicode: " + utf8_lossy(text));
  }
  const std::u16string units = utf8_to_utf16_lossy(text);
  const Bytes ansi_path = ansi_with_terminator(units);
  const Bytes unicode_path = utf16le_with_terminator(units);

  Bytes volume_id;
  // 0x11 is 17: four 32-bit fields plus one byte for the empty label, which starts at 0x10.
  put_u32(volume_id, 0x11);  // VolumeIDSize: fields plus the empty label
  put_u32(volume_id, drive_fixed);
  put_u32(volume_id, 0);     // DriveSerialNumber
  put_u32(volume_id, 0x10);  // VolumeLabelOffset
  volume_id += '\0';         // empty volume label

  // Offsets are relative to the start of the LinkInfo. For the target "/a": the VolumeID is at 36,
  // the ANSI path "/a\0" (3 bytes) is at 53, the suffix is at 56, the Unicode path (6 bytes) is at
  // 57, the Unicode suffix is at 63, and the size is 65.
  const std::uint32_t volume_id_offset = link_info_header_size;
  const auto local_base_path_offset = static_cast<std::uint32_t>(volume_id_offset + volume_id.size());
  const auto common_suffix_offset = static_cast<std::uint32_t>(local_base_path_offset + ansi_path.size());
  const std::uint32_t local_base_path_unicode_offset = common_suffix_offset + 1;
  const auto common_suffix_unicode_offset =
      static_cast<std::uint32_t>(local_base_path_unicode_offset + unicode_path.size());
  const std::uint32_t link_info_size = common_suffix_unicode_offset + 2;

  Bytes link;
  put_u32(link, header_size);
  link.append(reinterpret_cast<const char*>(link_clsid.data()), link_clsid.size());
  // The ID-list flag is never set, so links written here contain no item list for the reader to
  // skip.
  put_u32(link, has_link_info | is_unicode);
  put_u32(link, file_attribute_normal);
  for (int i = 0; i < 6; ++i) put_u32(link, 0);  // creation, access and write times
  put_u32(link, 0);                               // FileSize
  put_u32(link, 0);                               // IconIndex
  put_u32(link, show_normal);
  put_u16(link, 0);  // HotKey
  put_u16(link, 0);  // Reserved1
  put_u32(link, 0);  // Reserved2
  put_u32(link, 0);  // Reserved3

  put_u32(link, link_info_size);
  put_u32(link, link_info_header_size);
  put_u32(link, volume_id_and_local_base_path);
  put_u32(link, volume_id_offset);
  put_u32(link, local_base_path_offset);
  put_u32(link, 0);  // CommonNetworkRelativeLinkOffset
  put_u32(link, common_suffix_offset);
  put_u32(link, local_base_path_unicode_offset);
  put_u32(link, common_suffix_unicode_offset);
  // The append order must match the offsets computed above, since a reader finds each part only by
  // its offset.
  link += volume_id;
  link += ansi_path;
  link += '\0';  // CommonPathSuffix
  link += unicode_path;
  put_u16(link, 0);  // CommonPathSuffixUnicode

  put_u32(link, 0);  // TerminalBlock
  return link;
}

// O_TRUNC overwrites an existing file in place; if a write fails, the fd is closed and the
// cut-short file is left behind.
Status write_whole_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  if (const int e = write_all(fd, content)) {
    ::close(fd);
    return fail(os_error(e));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

// Bounds-checked little-endian reads over the file's bytes.
struct Reader {
  std::string_view bytes;

  // Written as size <= bytes.size() - offset, so a large offset or size cannot overflow offset +
  // size.
  bool has(std::size_t offset, std::size_t size) const {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  }
  // No bounds check here; callers confirm the range with has first.
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
  }
  std::uint32_t u32(std::size_t offset) const {
    return static_cast<std::uint32_t>(u16(offset)) | static_cast<std::uint32_t>(u16(offset + 2)) << 16;
  }
};

// A NUL-terminated UTF-16LE string inside [offset, end); unpaired
// surrogates become U+FFFD.
std::optional<std::string> read_utf16(const Reader& r, std::size_t offset, std::size_t end) {
  std::u16string units;
  for (;; offset += 2) {
    // The terminator must lie before end; a string that runs up to end without one gives nullopt.
    if (offset + 2 > end) return std::nullopt;
    const std::uint16_t unit = r.u16(offset);
    if (unit == 0) break;
    units.push_back(static_cast<char16_t>(unit));
  }
  return utf16_to_utf8_lossy(units);
}

std::optional<std::string> read_ansi(const Reader& r, std::size_t offset, std::size_t end) {
  // Fails when the offset is past end or no NUL is found before end; the NUL itself is not part of
  // the result.
  const auto stop = r.bytes.find('\0', offset);
  if (offset > end || stop == std::string_view::npos || stop >= end) return std::nullopt;
  return std::string(r.bytes.substr(offset, stop - offset));
}

Error not_a_link(std::string_view why) { return make_error("not a shell link file: " + std::string(why)); }

}  // namespace

// The error's stage tells a bad target (build) from a failure to write the file (write); a failed
// build writes nothing.
std::expected<void, ShellLinkError> write_shell_link(const std::filesystem::path& link_path,
                                                     const std::filesystem::path& target) {
  auto link = build_link(target);
  if (!link) return std::unexpected(ShellLinkError{ShellLinkStage::build, link.error()});
  if (auto written = write_whole_file(link_path, *link); !written) {
    return std::unexpected(ShellLinkError{ShellLinkStage::write, written.error()});
  }
  return {};
}

Result<std::filesystem::path> read_shell_link_target(const std::filesystem::path& link_path) {
  auto content = read_file_if_exists(link_path);
  if (!content) return fail(content.error());
  // read_file_if_exists gives an empty optional for a missing file, which is reported as ENOENT.
  if (!*content) return fail(os_error(ENOENT));
  const Reader r{**content};
  if (!r.has(0, header_size) || r.u32(0) != header_size ||
      std::memcmp(r.bytes.data() + 4, link_clsid.data(), link_clsid.size()) != 0) {
    return fail(not_a_link("bad header"));
  }
  // The flags follow the 4-byte header size and the 16-byte class id, so they start at 4 + 16 =
  // 20.
  const std::uint32_t flags = r.u32(20);
  std::size_t offset = header_size;
  if (flags & has_link_target_id_list) {
    if (!r.has(offset, 2)) return fail(not_a_link("truncated item list"));
    // The item list is a 2-byte size followed by that many bytes. The result is not bounds-checked
    // here; the has check below catches an offset past the end.
    offset += 2 + r.u16(offset);
  }
  if (!(flags & has_link_info)) return fail(not_a_link("no link information"));
  // Twenty-eight bytes reach through CommonPathSuffixOffset at info + 24, the last field the ANSI
  // path needs.
  if (!r.has(offset, 28)) return fail(not_a_link("truncated link information"));
  const std::size_t info = offset;
  const std::uint32_t info_size = r.u32(info);
  const std::uint32_t info_header_size = r.u32(info + 4);
  // The whole LinkInfo must lie inside the file, its header must hold at least the seven fields up
  // to the suffix offset, and it must carry a local base path.
  if (!r.has(info, info_size) || info_header_size < 0x1C || info_header_size > info_size ||
      !(r.u32(info + 8) & volume_id_and_local_base_path)) {
    return fail(not_a_link("no local base path"));
  }
  const std::size_t end = info + info_size;
  std::optional<std::string> target;
  // Prefers the Unicode base path when the header is large enough to hold its offset at info + 28
  // and that offset is non-zero. Otherwise it joins the ANSI base path and the ANSI common suffix.
  // The Unicode branch reads no suffix.
  if (info_header_size >= link_info_header_size && r.u32(info + 28) != 0) {
    target = read_utf16(r, info + r.u32(info + 28), end);
  } else {
    target = read_ansi(r, info + r.u32(info + 16), end);
    if (target) {
      auto suffix = read_ansi(r, info + r.u32(info + 24), end);
      if (!suffix) return fail(not_a_link("bad common path suffix"));
      *target += *suffix;
    }
  }
  if (!target) return fail(not_a_link("bad local base path"));
  return std::filesystem::path(*target);
}

}  // namespace zentarix::platform
