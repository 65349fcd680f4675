// Feeds arbitrary bytes to FP_ParseImage. The image is followed by the trailing bytes
// that its callers must provide, poisoned while the parse runs: any read past the
// image's size is reported. Afterwards every byte that the parsed fields describe is
// read, which must stay within the image and its trailing bytes.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/DeviceContext.h"
#include "image/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FP_MAX_IMAGE_SIZE) return 0;
  std::vector<uint8_t> buffer(size + FP_IMAGE_TRAILING_BYTES, 0);
  if (size) std::memcpy(buffer.data(), data, size);
  uint8_t* image = buffer.data();

  DeviceContext context;
  ASAN_POISON_MEMORY_REGION(image + size, FP_IMAGE_TRAILING_BYTES);
  const int status = FP_ParseImage(&context, image, static_cast<uint32_t>(size));
  ASAN_UNPOISON_MEMORY_REGION(image + size, FP_IMAGE_TRAILING_BYTES);
  if (status != 0 && status != 9) __builtin_trap();

  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < context.iImageDataLength; ++i) sink = sink ^ context.pImageData[i];
  if (status == 0 && !(context.iImageFlags & FP_IMAGE_FLAG_RAW))
    for (uint32_t i = 0; i < context.iTextLength; ++i) sink = sink ^ context.pTextData[i];
  (void)sink;
  return 0;
}
