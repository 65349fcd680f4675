#include "image/FirmwareImage.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "device/FpStatus.h"
#include "platform/File.h"
#include "util/Sha256.h"

namespace {

constexpr uint32_t kMagic1 = 0x12345678;
constexpr uint32_t kMagic2 = 0x11223344;
constexpr uint32_t kMagic3 = 0x55667788;
constexpr uint32_t kWholeFileMagic2 = 0x22334455;
constexpr uint32_t kWholeFileMagic3 = 0x66778899;
constexpr uint32_t kTextDescriptorOffset = 0x2C;
constexpr uint32_t kBssDescriptorOffset = 0x30;
constexpr uint32_t kEntryPointOffset = 0x38;
constexpr uint32_t kTextOffset = 60;

enum class Layout { Raw, BigEndian, LittleEndian, WholeFile };

// The 32-bit word at offset; bytes at or beyond size read as zero, so that a short
// image is never read past its end.
uint32_t Word(const uint8_t* data, uint32_t size, uint32_t offset, bool bigEndian) {
  uint8_t b[4];
  for (uint32_t i = 0; i < 4; ++i) b[i] = offset + i < size ? data[offset + i] : 0;
  if (bigEndian) return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

Layout Recognise(const uint8_t* data, uint32_t size) {
  if (Word(data, size, 4, true) == kMagic1 && Word(data, size, 8, true) == kMagic2 &&
      Word(data, size, 12, true) == kMagic3)
    return Layout::BigEndian;
  if (Word(data, size, 4, false) != kMagic1) return Layout::Raw;
  const uint32_t second = Word(data, size, 8, false);
  const uint32_t third = Word(data, size, 12, false);
  if (second == kMagic2 && third == kMagic3) return Layout::LittleEndian;
  if (second == kWholeFileMagic2 && third == kWholeFileMagic3) return Layout::WholeFile;
  return Layout::Raw;
}

// Forgets the loaded image: the buffer and everything that pointed into it.
void DropImage(DeviceContext* context) {
  context->pImageBuffer.reset();
  context->iImageFileLength = 0;
  context->pImageData = nullptr;
  context->iImageDataLength = 0;
  context->pTextData = nullptr;
}

void CloseImageFile(DeviceContext* context) {
  if (!context->iImageFile) return;
  std::fclose(context->iImageFile);
  context->iImageFile = nullptr;
}

}  // namespace

namespace {

// FP_LoadImage; versions, when given, receives the open file's version just after it was
// opened and just after it was read (known is false when either could not be taken).
int LoadImage(DeviceContext* context, const char* path, FP_ImageFileVersions* versions) {
  if (!context || !path) return FP_NULL_ARGUMENT;
  if (versions) *versions = {};
  if (context->iImageFile && FP_ReleaseImage(context) != FP_OK)
    return FP_SetStatus(context, FP_FAILED, "closing existing file");
  DropImage(context);

  // Opened without blocking, so that a named pipe given as the image cannot hang the
  // port; only regular files are read.
  vxplatform::FileInfo status;
  int error = 0;
  context->iImageFile = vxplatform::OpenForReading(path, &status, &error);
  if (!context->iImageFile) {
    if (error == 0 && status.type == vxplatform::FileType::Directory) error = EISDIR;
    if (error == 0) return FP_SetStatus(context, FP_OPEN_FAILED, "\"%s\" (%s)", path, "not a regular file");
    errno = error;
    return FP_SetStatus(context, FP_OPEN_FAILED, "\"%s\" (%s)", path, FP_SystemErrorText(context));
  }
  if (status.size == 0) {
    // A failed build's output, not firmware: a job must never erase a board for it.
    CloseImageFile(context);
    return FP_SetStatus(context, FP_BAD_IMAGE, "\"%s\" is empty", path);
  }

  const uint32_t length = status.size > FP_MAX_IMAGE_SIZE ? FP_MAX_IMAGE_SIZE : static_cast<uint32_t>(status.size);
  std::unique_ptr<uint8_t[]> buffer;
  try {
    buffer = std::make_unique<uint8_t[]>(length + FP_IMAGE_SPARE_BYTES);  // zero-filled
  } catch (const std::bad_alloc&) {
    CloseImageFile(context);
    errno = ENOMEM;
    return FP_SetStatus(context, FP_FAILED, "(%s)", FP_SystemErrorText(context));
  }

  int versionError = 0;
  const bool openedKnown =
      versions && vxplatform::VersionOfOpenFile(context->iImageFile, &versions->opened, &versionError);
  const size_t got = std::fread(buffer.get(), 1, length, context->iImageFile);
  const bool readError = std::ferror(context->iImageFile) != 0;
  const int readErrno = errno;
  if (versions)
    versions->known = openedKnown && vxplatform::VersionOfOpenFile(context->iImageFile, &versions->read, &versionError);
  CloseImageFile(context);
  if (got != length) {
    // The file gave less than its size promised (it shrank, or it is a special file
    // with a nominal size): nothing of it is used.
    if (readError) {
      errno = readErrno;
      return FP_SetStatus(context, FP_READ_FAULT, "\"%s\" (%s)", path, FP_SystemErrorText(context));
    }
    return FP_SetStatus(context, FP_READ_FAULT, "\"%s\" (%zu of %u bytes read)", path, got, length);
  }

  context->pImageBuffer = std::move(buffer);
  context->iImageFileLength = length;
  // The fingerprint of exactly these bytes, for the job's record: the file may change on
  // disk after this, the board gets what was read here.
  const std::array<uint8_t, 32> digest = [&] {
    vx::Sha256 sha;
    sha.Update(context->pImageBuffer.get(), length);
    return sha.Final();
  }();
  std::memcpy(context->abImageSha256, digest.data(), digest.size());
  context->iImageSize = length;
  context->bImageLoaded = true;
  return FP_ParseImage(context, context->pImageBuffer.get(), length);
}

}  // namespace

int FP_LoadImage(DeviceContext* context, const char* path) { return LoadImage(context, path, nullptr); }

int FP_ReadRunImage(DeviceContext* context, const char* path, FP_SharedRunImage* image,
                    FP_ImageFileVersions* versions) {
  if (!context || !path || !image) return FP_NULL_ARGUMENT;
  image->reset();
  const int status = LoadImage(context, path, versions);
  if (status != FP_OK) {
    // A parse failure still leaves the bytes loaded: nothing of them is handed out.
    DropImage(context);
    return status;
  }
  auto run = std::make_shared<FP_RunImage>();
  run->pBytes = std::move(context->pImageBuffer);
  run->iSize = context->iImageFileLength;
  std::memcpy(run->abSha256, context->abImageSha256, sizeof run->abSha256);
  DropImage(context);
  *image = std::move(run);
  return FP_SetStatus(context, FP_OK, "");
}

int FP_LoadRunImage(DeviceContext* context, const FP_RunImage& image) {
  if (!context || !image.pBytes) return FP_NULL_ARGUMENT;
  if (context->iImageFile && FP_ReleaseImage(context) != FP_OK)
    return FP_SetStatus(context, FP_FAILED, "closing existing file");
  DropImage(context);
  std::unique_ptr<uint8_t[]> buffer;
  try {
    buffer = std::make_unique<uint8_t[]>(image.iSize + FP_IMAGE_SPARE_BYTES);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return FP_SetStatus(context, FP_FAILED, "(%s)", FP_SystemErrorText(context));
  }
  std::memcpy(buffer.get(), image.pBytes.get(), image.iSize + FP_IMAGE_SPARE_BYTES);
  context->pImageBuffer = std::move(buffer);
  context->iImageFileLength = image.iSize;
  std::memcpy(context->abImageSha256, image.abSha256, sizeof context->abImageSha256);
  context->iImageSize = image.iSize;
  context->bImageLoaded = true;
  return FP_ParseImage(context, context->pImageBuffer.get(), image.iSize);
}

int FP_LoadJobImage(DeviceContext* context, const char* path) {
  if (!context) return FP_NULL_ARGUMENT;
  const FP_SharedRunImage image = context->pRunImage;  // held for the copy
  return image ? FP_LoadRunImage(context, *image) : FP_LoadImage(context, path);
}

int FP_ParseImage(DeviceContext* context, const uint8_t* data, uint32_t size) {
  if (!context || !data) return FP_NULL_ARGUMENT;
  context->iImageDataLength = size;
  // An image without a header has no identity: nothing of an earlier image may pass for it.
  context->iImageDeviceId = 0;
  context->iTextAddress = context->iTextLength = 0;
  context->iBssAddress = context->iBssLength = 0;
  context->iEntryPoint = 0;
  context->pTextData = nullptr;

  const Layout layout = Recognise(data, size);
  if (layout == Layout::Raw) {
    context->pImageData = data;
    context->iImageDataLength = size;
    context->iImageFlags |= FP_IMAGE_FLAG_RAW;
    return FP_SetStatus(context, FP_OK, "");
  }

  const bool bigEndian = layout == Layout::BigEndian;
  context->iImageDeviceId = Word(data, size, 0, bigEndian);
  const uint32_t text = Word(data, size, kTextDescriptorOffset, bigEndian);
  const uint32_t bss = Word(data, size, kBssDescriptorOffset, bigEndian);
  if (bigEndian) {
    context->iTextAddress = 0x04000000u + 4u * (text >> 16);
    context->iTextLength = 4u * (text & 0xFFFF);
    context->iBssAddress = 0x04000000u + 4u * (bss >> 16);
    context->iBssLength = 4u * (bss & 0xFFFF);
  } else {
    context->iTextAddress = 0x20000000u + 4u * (text & 0xFFFF);
    context->iTextLength = 4u * (text >> 16);
    context->iBssAddress = 0x20000000u + 4u * (bss & 0xFFFF);
    context->iBssLength = 4u * (bss >> 16);
  }
  context->iEntryPoint = Word(data, size, kEntryPointOffset, bigEndian);
  context->pTextData = data + kTextOffset;  // within the trailing bytes the caller provides
  if (layout == Layout::WholeFile) {
    context->pImageData = data;
    context->iImageDataLength = size;
  } else {
    context->pImageData = data + 4;
    context->iImageDataLength = size - 4;  // a header needs at least 16 bytes
  }

  if (context->iTextLength > size) return FP_SetStatus(context, FP_BAD_IMAGE, ", text section is larger than file");
  context->iImageFlags &= ~FP_IMAGE_FLAG_RAW;
  return FP_SetStatus(context, FP_OK, "");
}

int FP_ReleaseImage(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  DropImage(context);
  CloseImageFile(context);
  context->pFlashDevices.reset();
  context->iFlashCount = 0;
  return FP_SetStatus(context, FP_OK, "");
}
