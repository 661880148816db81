// Build-time program: renders the hub's icon drawing at 16, 24, 32, 48, 64
// and 256 pixels and writes them as one Windows icon file (32-bit colour
// images with alpha, each followed by its transparency mask), which the
// program's resource script takes as its application icon.
//
//   make_app_icon <output.ico>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_icon_drawing.hpp"

namespace {

constexpr unsigned kSizes[] = {16, 24, 32, 48, 64, 256};

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One icon image: a bitmap header (height doubled: colour rows, then mask
// rows), the BGRA rows bottom-up, then the 1-bit mask rows bottom-up, each
// padded to four bytes; a mask bit is set where the pixel is transparent.
std::string icon_image(unsigned size) {
  const std::vector<std::uint8_t> rgba = zentarix::icon::draw_app_icon(size);
  const unsigned mask_stride = ((size + 31) / 32) * 4;
  std::string out;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // no compression
  put32(out, size * size * 4 + mask_stride * size);
  for (int unused = 0; unused < 4; ++unused) put32(out, 0);
  for (unsigned row = size; row-- > 0;) {
    for (unsigned column = 0; column < size; ++column) {
      const std::uint8_t* pixel = &rgba[(row * size + column) * 4];
      out.push_back(static_cast<char>(pixel[2]));
      out.push_back(static_cast<char>(pixel[1]));
      out.push_back(static_cast<char>(pixel[0]));
      out.push_back(static_cast<char>(pixel[3]));
    }
  }
  for (unsigned row = size; row-- > 0;) {
    std::string mask(mask_stride, '\0');
    for (unsigned column = 0; column < size; ++column) {
      if (rgba[(row * size + column) * 4 + 3] == 0) mask[column / 8] |= static_cast<char>(0x80 >> (column % 8));
    }
    out += mask;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_app_icon <output.ico>\n");
    return 2;
  }
  std::vector<std::string> images;
  for (unsigned size : kSizes) images.push_back(icon_image(size));

  std::string file;
  put16(file, 0);  // reserved
  put16(file, 1);  // an icon file
  put16(file, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const unsigned size = kSizes[i];
    file.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    file.push_back(static_cast<char>(size >= 256 ? 0 : size));
    file.push_back(0);  // no palette
    file.push_back(0);
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) file += image;

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_app_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
