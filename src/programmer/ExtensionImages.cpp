/*
 * Builds three extension images at compile time and decides, per chip class, whether a job gets
 * one of them or a file the operator supplied. SlotOf turns a class number into the index that the
 * info table, the embedded image pointers and the override table share. A setting passes from its
 * text form through the name lookup and the image loader into the override table, and
 * FP_CurrentExtensionImage reads that table under the same mutex. No setup call is needed: while a
 * slot is empty, the embedded image is the answer.
 */
#include "programmer/ExtensionImages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "device/FpStatus.h"
#include "image/FirmwareImage.h"
#include "util/Format.h"

namespace {

// Header and section layout of one extension image.
struct ExtensionLayout {
  bool bigEndian;
  uint32_t deviceId;
  uint32_t textAddress, textLength;
  uint32_t bssAddress, bssLength;
  uint32_t entry;
  uint32_t seed;  // of the filler
};

constexpr uint32_t kPadding = FP_IMAGE_SPARE_BYTES;  // zeros after the image, as after a loaded file
constexpr uint32_t kHeaderSize = 60;
constexpr char kTag[] = "VX73xx Flash Programmer Extension stand-in: no target code";

constexpr void PutWord(uint8_t* out, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (bigEndian ? 8 * (3 - i) : 8 * i));
}

// Section descriptors: big-endian images hold (address - 0x04000000) / 4 in the high 16
// bits and length / 4 in the low ones; little-endian images length / 4 high and
// (address - 0x20000000) / 4 low.
constexpr uint32_t Descriptor(bool bigEndian, uint32_t address, uint32_t length) {
  // Both fields count 4-byte words and neither is masked, so each must fit 16 bits. VX734x text at
  // 0x04000400 with 3524 bytes gives 0x100 and 0x371, hence 0x01000371; VX735x text at 0x20000300
  // with 5832 bytes gives 0x05B200C0.
  return bigEndian ? ((address - 0x04000000) / 4) << 16 | length / 4 : (length / 4) << 16 | (address - 0x20000000) / 4;
}

template <uint32_t Size>
constexpr std::array<uint8_t, Size + kPadding> BuildExtension(const ExtensionLayout& layout) {
  // The empty braces zero the whole array, which supplies the header bytes not set below as well
  // as the padding after Size.
  std::array<uint8_t, Size + kPadding> image{};
  const bool be = layout.bigEndian;
  PutWord(&image[0], layout.deviceId, be);
  PutWord(&image[4], 0x12345678, be);
  PutWord(&image[8], 0x11223344, be);
  PutWord(&image[12], 0x55667788, be);
  PutWord(&image[0x2C], Descriptor(be, layout.textAddress, layout.textLength), be);
  PutWord(&image[0x30], Descriptor(be, layout.bssAddress, layout.bssLength), be);
  PutWord(&image[0x38], layout.entry, be);
  // The text: a tag that says what this is, then a fixed pseudo-random filler, so that a
  // RAM read-back that loses or swaps bytes shows.
  uint32_t state = layout.seed;
  for (uint32_t i = kHeaderSize; i < Size; ++i) {
    const uint32_t t = i - kHeaderSize;
    if (t < sizeof kTag - 1) {
      image[i] = static_cast<uint8_t>(kTag[t]);
    } else {
      // Unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits of such a
      // generator repeat after short periods.
      state = state * 1664525u + 1013904223u;
      image[i] = static_cast<uint8_t>(state >> 24);
    }
  }
  return image;
}

constexpr uint32_t kVx734xSize = 3582;
constexpr uint32_t kVx7345Size = 2872;
constexpr uint32_t kVx735xSize = 5893;

// In each layout bss starts where text ends: here 0x04000400 + 3524 = 0x040011C4. Text begins
// after the 60 header bytes, so it ends at 3584, two bytes past the image, and those two come from
// the padding.
constexpr auto kVx734xImage =
    BuildExtension<kVx734xSize>({true, 0x07030008, 0x04000400, 3524, 0x040011C4, 116, 0x04000524, 0x8000});
constexpr auto kVx7345Image =
    BuildExtension<kVx7345Size>({true, 0x0F030009, 0x04000400, 2812, 0x04000EFC, 16, 0x04000BE9, 0xB000});
constexpr auto kVx735xImage =
    BuildExtension<kVx735xSize>({false, 0x0903000A, 0x20000300, 5832, 0x200019C8, 28, 0x20000300, 0xA000});

// The order must match kEmbedded below, since one slot number indexes both.
constexpr FP_ExtensionInfo kExtensions[] = {
    {0x8000, "VX734x", kVx734xSize, 0x66},
    {0xB000, "VX7345", kVx7345Size, 0x66},
    {0xA000, "VX735x", kVx735xSize, 0xFFFFFFFF},
};
constexpr const uint8_t* kEmbedded[] = {kVx734xImage.data(), kVx7345Image.data(), kVx735xImage.data()};

int SlotOf(uint32_t chipClass) {
  for (size_t i = 0; i < std::size(kExtensions); ++i)
    if (kExtensions[i].iChipClass == chipClass) return static_cast<int>(i);
  return -1;
}

// An operator's extension file, read with the image loader (its bytes plus zero padding).
struct OverrideImage {
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t length = 0;
};

// The overrides in force, one slot per class. Replaced images are kept until the process
// ends: a job that picked one up may still be loading it.
struct OverrideTable {
  std::mutex mutex;
  // Borrowed pointers into kept; null means the embedded image is in force.
  const OverrideImage* current[std::size(kExtensions)] = {};
  // Holding pointers keeps each image at a fixed address when the vector grows.
  std::vector<std::unique_ptr<OverrideImage>> kept;
};

OverrideTable& Overrides() {
  static OverrideTable table;
  return table;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only ASCII letters, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const uint8_t* FP_EmbeddedExtensionImage(uint32_t chipClass, uint32_t* length) {
  const int slot = SlotOf(chipClass);
  if (slot < 0) return nullptr;
  if (length) *length = kExtensions[slot].iImageLength;
  return kEmbedded[slot];
}

const FP_ExtensionInfo* FP_ExtensionInfoForClass(uint32_t chipClass) {
  const int slot = SlotOf(chipClass);
  return slot < 0 ? nullptr : &kExtensions[slot];
}

// Both output pointers must be non-null; they are left untouched when the class is unknown.
bool FP_CurrentExtensionImage(uint32_t chipClass, const uint8_t** data, uint32_t* length) {
  const int slot = SlotOf(chipClass);
  if (slot < 0) return false;
  OverrideTable& table = Overrides();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (const OverrideImage* image = table.current[slot]) {
    *data = image->buffer.get();
    *length = image->length;
  } else {
    *data = kEmbedded[slot];
    *length = kExtensions[slot].iImageLength;
  }
  return true;
}

bool FP_IsEmbeddedExtensionImage(const uint8_t* image) {
  // Compares addresses, not contents, so a copy of an embedded image is not recognised.
  return image && std::find(std::begin(kEmbedded), std::end(kEmbedded), image) != std::end(kEmbedded);
}

bool FP_ExtensionClassFromName(const char* name, uint32_t* chipClass) {
  if (!name) return false;
  for (const FP_ExtensionInfo& info : kExtensions) {
    // The number must match digit for digit apart from case: "0xb000" is accepted, "0x0B000" and
    // "45056" are not.
    if (EqualsIgnoringCase(name, info.pszClassName) || EqualsIgnoringCase(name, vx::Format("0x%X", info.iChipClass))) {
      *chipClass = info.iChipClass;
      return true;
    }
  }
  return false;
}

int FP_SetExtensionOverride(const char* classOrName, const char* path, std::string* error) {
  uint32_t chipClass = 0;
  if (!FP_ExtensionClassFromName(classOrName, &chipClass)) {
    if (error)
      *error = vx::Format("unknown extension chip class \"%s\" (use VX734x, VX7345 or VX735x)",
                          classOrName ? classOrName : "");
    return FP_BAD_ARGUMENT;
  }
  const int slot = SlotOf(chipClass);
  OverrideTable& table = Overrides();
  if (!path || !*path) {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.current[slot] = nullptr;
    return FP_OK;
  }

  // Read and check the file exactly as a firmware image is read, in a scratch record.
  DeviceContext scratch;
  // Loading happens before the lock is taken, so a slow file does not hold up readers, and a
  // refused file leaves the current override in force.
  const int status = FP_LoadImage(&scratch, path);
  if (status != FP_OK) {
    if (error)
      *error = vx::Format("extension file for %s refused: %s", kExtensions[slot].pszClassName,
                          status == FP_NULL_ARGUMENT ? FP_StatusText(status) : scratch.szStatusText);
    FP_ReleaseImage(&scratch);
    return status;
  }
  if (scratch.iImageFlags & FP_IMAGE_FLAG_RAW) {
    if (error)
      *error =
          vx::Format("extension file for %s refused: \"%s\" has no image header", kExtensions[slot].pszClassName, path);
    FP_ReleaseImage(&scratch);
    return FP_BAD_IMAGE;
  }
  auto image = std::make_unique<OverrideImage>();
  image->length = scratch.iImageFileLength;
  // Takes the buffer out of the scratch record before that record is released, so the bytes live
  // on in the override.
  image->buffer = std::move(scratch.pImageBuffer);
  FP_ReleaseImage(&scratch);

  std::lock_guard<std::mutex> lock(table.mutex);
  // The raw pointer is taken before the move below, which leaves image null.
  table.current[slot] = image.get();
  table.kept.push_back(std::move(image));
  return FP_OK;
}

int FP_SetExtensionOverrideFromSpec(const char* spec, std::string* error) {
  const std::string_view text = spec ? spec : "";
  // Splits at the first '=', so the path may itself contain one. "VX734x=" yields an empty path
  // and so restores the embedded image.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    if (error) *error = vx::Format("extension setting \"%s\" is not CLASS=PATH", spec ? spec : "");
    return FP_BAD_ARGUMENT;
  }
  const std::string name(text.substr(0, equals));
  const std::string path(text.substr(equals + 1));
  return FP_SetExtensionOverride(name.c_str(), path.c_str(), error);
}

void FP_ClearExtensionOverrides() {
  OverrideTable& table = Overrides();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Only the pointers are reset; kept still owns the images, so data already handed out stay
  // valid.
  for (const OverrideImage*& slot : table.current) slot = nullptr;
}
