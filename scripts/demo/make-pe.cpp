// Writes a minimal 64-bit Windows executable (PE32+): headers, one code
// section whose entry point returns 0, and the given label in that section so
// that each payload has its own bytes. No toolchain for Windows is needed to
// produce something the code-signing tools accept.
//
//   make-pe OUTPUT LABEL

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kHeadersSize = 0x200;  // headers padded to one file block
constexpr std::uint32_t kCodeRva = 0x1000;
constexpr std::uint32_t kCodeRawSize = 0x200;
constexpr std::uint16_t kOptionalHeaderSize = 240;  // PE32+ with 16 data directories

struct Writer {
  std::vector<std::uint8_t> bytes;

  void at(std::size_t offset) { bytes.resize(offset, 0); }
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
  }
};

std::vector<std::uint8_t> make_image(const std::string& label) {
  Writer w;
  // DOS header: only the signature and the offset of the PE header matter.
  w.text("MZ", 2);
  w.at(0x3c);
  w.u32(0x40);
  // PE signature and COFF header.
  w.text(std::string("PE\0\0", 4), 4);
  w.u16(0x8664);  // x86-64
  w.u16(1);       // one section
  w.u32(0);       // time stamp
  w.u32(0);       // symbol table
  w.u32(0);       // symbol count
  w.u16(kOptionalHeaderSize);
  w.u16(0x0022);  // executable image, large-address aware
  // Optional header (PE32+).
  w.u16(0x020b);
  w.u8(14);  // linker version
  w.u8(0);
  w.u32(kCodeRawSize);  // size of code
  w.u32(0);             // initialised data
  w.u32(0);             // uninitialised data
  w.u32(kCodeRva);      // entry point
  w.u32(kCodeRva);      // base of code
  w.u64(0x140000000);   // image base
  w.u32(kSectionAlignment);
  w.u32(kFileAlignment);
  w.u16(6);  // operating system version
  w.u16(0);
  w.u16(0);  // image version
  w.u16(0);
  w.u16(6);  // subsystem version
  w.u16(0);
  w.u32(0);                               // reserved
  w.u32(kCodeRva + kSectionAlignment);    // size of image
  w.u32(kHeadersSize);
  w.u32(0);       // checksum
  w.u16(3);       // console subsystem
  w.u16(0x8100);  // NX compatible, terminal-server aware
  w.u64(0x100000);  // stack reserve
  w.u64(0x1000);    // stack commit
  w.u64(0x100000);  // heap reserve
  w.u64(0x1000);    // heap commit
  w.u32(0);         // loader flags
  w.u32(16);        // data directories, all empty
  for (int i = 0; i < 16; ++i) w.u64(0);
  // The one section.
  const std::string code = std::string("\x31\xc0\xc3", 3) + label;  // xor eax,eax; ret
  w.text(".text", 8);
  w.u32(static_cast<std::uint32_t>(code.size()));  // virtual size
  w.u32(kCodeRva);
  w.u32(kCodeRawSize);
  w.u32(kHeadersSize);  // file offset of the section
  w.u32(0);
  w.u32(0);
  w.u16(0);
  w.u16(0);
  w.u32(0x60000020);  // code, executable, readable
  w.at(kHeadersSize);
  w.text(code, code.size());
  w.at(kHeadersSize + kCodeRawSize);
  return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT LABEL\n", argv[0]);
    return 2;
  }
  const std::string label = argv[2];
  if (label.size() > kCodeRawSize - 3) {
    std::fprintf(stderr, "label too long\n");
    return 2;
  }
  const auto image = make_image(label);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
