/*
 * Decodes a program image held in memory or in a file into an OlderProgramImage.
 * LoadOlderProgramImage reads the whole file and hands the bytes to ParseOlderProgramImage, which
 * first settles the layout, because the byte order of every later header read depends on it. It
 * then splits the section descriptors into addresses and lengths and copies the text. The caller's
 * image is replaced only on success.
 */
#include "sim/OlderImage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vxsim {

namespace {

constexpr size_t kHeaderSize = 60;  // the text section starts here
constexpr size_t kTextDescriptor = 0x2C;
constexpr size_t kBssDescriptor = 0x30;
constexpr size_t kEntryWord = 0x38;

enum class Layout { BigEndian, LittleEndian, WholeFile, Raw };

uint32_t Big(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t Little(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

// The marker words at offsets 4, 8 and 12 decide the layout, so 16 bytes must be present before
// any is read. The little-endian and whole-file layouts share the first marker and differ in the
// other two.
Layout Recognise(const uint8_t* data, size_t size) {
  if (size < 16) return Layout::Raw;
  if (Big(data + 4) == 0x12345678 && Big(data + 8) == 0x11223344 && Big(data + 12) == 0x55667788)
    return Layout::BigEndian;
  if (Little(data + 4) != 0x12345678) return Layout::Raw;
  if (Little(data + 8) == 0x11223344 && Little(data + 12) == 0x55667788) return Layout::LittleEndian;
  if (Little(data + 8) == 0x22334455 && Little(data + 12) == 0x66778899) return Layout::WholeFile;
  return Layout::Raw;
}

}  // namespace

bool ParseOlderProgramImage(const uint8_t* data, size_t size, OlderProgramImage* image, std::string* error) {
  const Layout layout = data ? Recognise(data, size) : Layout::Raw;
  if (layout == Layout::Raw) {
    if (error) *error = "not a program image (no recognised header)";
    return false;
  }
  if (size < kHeaderSize) {
    if (error) *error = "program image shorter than its header";
    return false;
  }
  const bool big = layout == Layout::BigEndian;
  auto word = [&](size_t offset) { return big ? Big(data + offset) : Little(data + offset); };
  // A section descriptor holds a word address and a word count in its two halves; the
  // big-endian chips keep RAM at 0x04000000, the little-endian ones at 0x20000000.
  auto section = [&](size_t offset, uint32_t* address, uint32_t* length) {
    // With d = 0x00100004, a big-endian image yields address 0x04000040 and length 16, a
    // little-endian one address 0x20000010 and length 64.
    const uint32_t d = word(offset);
    if (big) {
      *address = 0x04000000u + 4u * (d >> 16);
      *length = 4u * (d & 0xFFFF);
    } else {
      *address = 0x20000000u + 4u * (d & 0xFFFF);
      *length = 4u * (d >> 16);
    }
  };
  OlderProgramImage parsed;
  parsed.builtForDeviceId = word(0);
  section(kTextDescriptor, &parsed.textAddress, &parsed.textLength);
  section(kBssDescriptor, &parsed.bssAddress, &parsed.bssLength);
  parsed.entry = word(kEntryWord);
  // This bound also keeps a damaged descriptor from causing an allocation larger than the file.
  if (parsed.textLength > size) {
    if (error) *error = "program image text section is larger than the file";
    return false;
  }
  parsed.text.assign(parsed.textLength, 0);
  const size_t available = size - kHeaderSize;
  // A 100-byte file with textLength 80 has 40 bytes after the header: those are copied and the
  // other 40 stay zero.
  const size_t copied = parsed.textLength < available ? parsed.textLength : available;
  std::copy(data + kHeaderSize, data + kHeaderSize + copied, parsed.text.begin());
  *image = std::move(parsed);
  return true;
}

bool LoadOlderProgramImage(const std::string& path, OlderProgramImage* image, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open program image \"" + path + "\"";
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    if (error) *error = "cannot read program image \"" + path + "\"";
    return false;
  }
  std::string why;
  // An empty file fails here too, as one without a recognised header.
  if (!ParseOlderProgramImage(bytes.data(), bytes.size(), image, &why)) {
    if (error) *error = "\"" + path + "\": " + why;
    return false;
  }
  return true;
}

}  // namespace vxsim
