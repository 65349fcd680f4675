#pragma once
#include <cstdint>

#include "device/DeviceContext.h"
#include "platform/File.h"

// Firmware image files: the whole file read into the context, its header (three
// layouts, or none) recognised. All return an FP_Status and leave a status message in
// the context (except for code 7, a missing argument).
//
// Header layouts, told by the magic words at offsets 4, 8 and 12:
//   big-endian     12345678 11223344 55667788 read big-endian; flash data from offset 4
//   little-endian  the same words read little-endian;           flash data from offset 4
//   whole-file     12345678 22334455 66778899 read little-endian; flash data the whole file
//   raw            anything else (also anything shorter than 16 bytes); flash data the
//                  whole file, bit 0 of iImageFlags set, the header fields keep their values
// With a header: word 0 is the built-for device ID, the words at 0x2C and 0x30 describe
// the text and bss sections, the word at 0x38 is the entry address, and the text
// section starts at offset 60.

// Bytes that the fields of a parsed image may describe beyond its end: the text
// section starts at offset 60 and is only checked against the image size, so it can
// end up to 60 bytes after data + size (and pTextData itself lies past the end of an
// image shorter than 60 bytes). Programming with a header also reads 4 bytes past the
// end (pImageData is data + 4 with iImageFileLength bytes).
constexpr uint32_t FP_IMAGE_TRAILING_BYTES = 60;
static_assert(FP_IMAGE_TRAILING_BYTES <= FP_IMAGE_SPARE_BYTES, "the loader's spare bytes cover the text section");

// Reads the file (at most 524 288 bytes of it; a longer file is cut) into a buffer of
// its size plus 512 zero bytes owned by the context, and parses it. On any failure the
// context holds no image: pImageBuffer is empty, pImageData and pTextData are null and
// the lengths 0. Failures: 7 no context or path; 5 the file cannot be opened, is a
// directory or is not a regular file ("\"path\" (system text)"); 1 its size cannot be
// read or no memory; 4 the read delivers fewer bytes than the size; 9 from the parse.
int FP_LoadImage(DeviceContext* context, const char* path);

// The open image file's version as the read saw it: just after it was opened (the size
// read comes from here) and just after its bytes were read. A file that someone writes,
// truncates or touches meanwhile has two different versions.
struct FP_ImageFileVersions {
  vxplatform::FileVersion opened;
  vxplatform::FileVersion read;
  bool known = false;  // both were taken
};

// Reads the file once for a whole run (as FP_LoadImage reads it, through the context,
// which keeps the status message) into an immutable image that every port's job then
// loads from memory. On success *image holds the bytes and their SHA-256 and the context
// holds no image; on failure *image is left empty and the FP_LoadImage code returned.
// versions, when given, receives the open file's versions around the read.
int FP_ReadRunImage(DeviceContext* context, const char* path, FP_SharedRunImage* image,
                    FP_ImageFileVersions* versions = nullptr);

// Loads the run's image into the context as FP_LoadImage loads a file: the context gets
// its own copy of the bytes (with the spare zero bytes), their SHA-256, and the parse.
int FP_LoadRunImage(DeviceContext* context, const FP_RunImage& image);

// The image of a job: the run's image the worker handed over (pRunImage), else the file
// at path (a job started without one, by a tool or a test).
int FP_LoadJobImage(DeviceContext* context, const char* path);

// Parses an image that is already in memory; the context's image fields then point
// into data, which must stay valid while they are used. Reads at most size bytes of
// data: header words that reach beyond size read as zero. The caller must make sure
// that FP_IMAGE_TRAILING_BYTES readable zero bytes follow the image (FP_LoadImage's
// spare bytes do; an embedded image carries them as padding), because the users of
// pTextData and iTextLength read them.
int FP_ParseImage(DeviceContext* context, const uint8_t* data, uint32_t size);

// Frees the image buffer, closes a file left open, discards the flash device list and
// clears the pointers and lengths that described the buffer. Called at the end of every
// job, whatever its outcome.
int FP_ReleaseImage(DeviceContext* context);
