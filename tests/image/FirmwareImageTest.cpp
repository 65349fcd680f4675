/*
 * Checks how a firmware file is loaded, recognised by its header and described in a DeviceContext.
 * The tests build images with known magic words and descriptors, write them to a temporary folder
 * and load them, or hand the bytes straight to the parser. A load puts the file into a buffer with
 * spare zero bytes behind it, and the parser then sets the data and text pointers, addresses and
 * lengths. Other tests cover refused and unreadable files, the image shared between the jobs of a
 * run, and the release that ends an image's life.
 */
#include "image/FirmwareImage.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "support/TempFolder.h"
#include "util/Format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Big-endian puts the top byte first: 0x12345678 is stored as 12 34 56 78, and little-endian
// stores it as 78 56 34 12. The four bytes from offset on must lie within the image, as nothing is
// checked here.
void PutWord(Bytes& image, size_t offset, uint32_t word, bool bigEndian) {
  for (size_t i = 0; i < 4; ++i) {
    const unsigned shift = bigEndian ? 24 - 8 * i : 8 * i;
    image[offset + i] = static_cast<uint8_t>(word >> shift);
  }
}

// BigEndian and LittleEndian share their magic words and differ in byte order. WholeFile is
// little-endian as well, but has other words at offsets 8 and 12, and its flash data starts at
// offset 0 of the file instead of 4.
enum class Kind { BigEndian, LittleEndian, WholeFile };

// An image of size bytes (a counting pattern) with a header of the given layout.
Bytes MakeImage(Kind kind, size_t size, uint32_t textDescriptor, uint32_t bssDescriptor = 0, uint32_t entry = 0,
                uint32_t deviceId = 0) {
  // The header fields reach up to offset 0x38 + 4 = 60, so size must be at least 60. Tests that
  // need a shorter image cut a prefix from a larger one.
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const bool be = kind == Kind::BigEndian;
  PutWord(image, 0, deviceId, be);
  PutWord(image, 4, 0x12345678, be);
  PutWord(image, 8, kind == Kind::WholeFile ? 0x22334455 : 0x11223344, be);
  PutWord(image, 12, kind == Kind::WholeFile ? 0x66778899 : 0x55667788, be);
  PutWord(image, 0x2C, textDescriptor, be);
  PutWord(image, 0x30, bssDescriptor, be);
  PutWord(image, 0x38, entry, be);
  return image;
}

// Checks that the context holds no image at all.
void ExpectNoImage(const DeviceContext& c) {
  // The two data pointers point into the buffer after a load, so they have to be cleared together
  // with it or they would dangle.
  EXPECT_EQ(c.pImageBuffer, nullptr);
  EXPECT_EQ(c.pImageData, nullptr);
  EXPECT_EQ(c.pTextData, nullptr);
  EXPECT_EQ(c.iImageDataLength, 0u);
  EXPECT_EQ(c.iImageFileLength, 0u);
  EXPECT_EQ(c.iImageFile, nullptr);
}

class FirmwareImageTest : public ::testing::Test {
 protected:
  FirmwareImageTest() : dir_(vxtest::MakeTempFolder("vximage")) {}
  ~FirmwareImageTest() override {
    FP_ReleaseImage(&context);
    // The overload with an error code does not throw for a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (fs::path(dir_) / name).string();
    // Binary mode keeps line-end bytes as they are. The stream is closed when it goes out of scope
    // on return, so the file is complete before the caller loads it. An existing file of the same
    // name is replaced.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  Bytes Loaded() const {
    // Copies the bytes of the file without the spare zeros behind them, so the result can be
    // compared with what was written.
    return Bytes(context.pImageBuffer.get(), context.pImageBuffer.get() + context.iImageFileLength);
  }

  DeviceContext context;
  std::string dir_;
};

TEST_F(FirmwareImageTest, WorkedExampleOfABigEndianHeader) {
  // In a big-endian descriptor the high half is the address and the low half the length, both in
  // 4-byte words. Text 0x01000371: 0x0100 * 4 = 0x400 above 0x04000000, and 0x371 = 881 words =
  // 3524 bytes. Bss 0x0471001D: 0x0471 * 4 = 0x11C4, and 0x1D = 29 words = 116 bytes.
  const Bytes image = MakeImage(Kind::BigEndian, 3582, 0x01000371, 0x0471001D, 0x04000524, 0x07030008);
  // The raw flag is set beforehand to show that a recognised header clears it, while the unrelated
  // bit 0x10 has to survive.
  context.iImageFlags = FP_IMAGE_FLAG_RAW | 0x10;
  ASSERT_EQ(FP_LoadImage(&context, Write("example.bin", image).c_str()), FP_OK);
  EXPECT_STREQ(context.szStatusText, "Success ");
  EXPECT_EQ(context.iImageDeviceId, 0x07030008u);
  EXPECT_EQ(context.iTextAddress, 0x04000400u);
  EXPECT_EQ(context.iTextLength, 3524u);
  EXPECT_EQ(context.iBssAddress, 0x040011C4u);
  EXPECT_EQ(context.iBssLength, 116u);
  EXPECT_EQ(context.iEntryPoint, 0x04000524u);
  EXPECT_EQ(context.iImageFileLength, 3582u);
  EXPECT_EQ(Loaded(), image);
  const uint8_t* buffer = context.pImageBuffer.get();
  EXPECT_EQ(context.pImageData, buffer + 4);  // flash address 0 holds magic word 1
  EXPECT_EQ(context.iImageDataLength, 3578u);
  // Text starts at file offset 60 and is 3524 bytes long, so it ends at 3584, 2 bytes past the
  // file and inside the spare zeros.
  EXPECT_EQ(context.pTextData, buffer + 60);
  EXPECT_EQ(context.iImageFlags, 0x10u);
  EXPECT_EQ(context.iImageFile, nullptr);
  for (uint32_t i = 0; i < FP_IMAGE_SPARE_BYTES; ++i) ASSERT_EQ(buffer[3582 + i], 0) << i;
}

TEST_F(FirmwareImageTest, LayoutsDecideByteOrderDescriptorsAndFlashData) {
  struct Case {
    const char* name;
    Bytes image;
    bool raw;
    uint32_t dataOffset;
    uint32_t textAddress, textLength, bssAddress, bssLength, entry, deviceId;
  };
  // Little-endian descriptors swap the halves: in 0x00200100 the low half 0x0100 * 4 = 0x400 is
  // the address above 0x20000000, and the high half 0x20 = 32 words = 128 bytes is the length. The
  // big-endian row states the same sizes as 0x01000020, above 0x04000000.
  const Case cases[] = {
      {"little-endian", MakeImage(Kind::LittleEndian, 600, 0x00200100, 0x00030200, 0x20000040, 0x11223344), false, 4,
       0x20000400, 128, 0x20000800, 12, 0x20000040, 0x11223344},
      {"whole-file", MakeImage(Kind::WholeFile, 600, 0x00200100, 0x00030200, 0x20000040, 0xAABBCCDD), false, 0,
       0x20000400, 128, 0x20000800, 12, 0x20000040, 0xAABBCCDD},
      {"big-endian", MakeImage(Kind::BigEndian, 600, 0x01000020, 0x02000003, 0x04000100, 0x07030008), false, 4,
       0x04000400, 128, 0x04000800, 12, 0x04000100, 0x07030008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(FP_ParseImage(&context, c.image.data(), static_cast<uint32_t>(c.image.size())), FP_OK);
    EXPECT_EQ(context.iImageFlags & FP_IMAGE_FLAG_RAW, 0u);
    // The parser copies nothing: its pointers lead into the bytes it was given, so those must live
    // as long as the context uses them.
    EXPECT_EQ(context.pImageData, c.image.data() + c.dataOffset);
    EXPECT_EQ(context.iImageDataLength, c.image.size() - c.dataOffset);
    EXPECT_EQ(context.iTextAddress, c.textAddress);
    EXPECT_EQ(context.iTextLength, c.textLength);
    EXPECT_EQ(context.iBssAddress, c.bssAddress);
    EXPECT_EQ(context.iBssLength, c.bssLength);
    EXPECT_EQ(context.iEntryPoint, c.entry);
    EXPECT_EQ(context.iImageDeviceId, c.deviceId);
    EXPECT_EQ(context.pTextData, c.image.data() + 60);
  }
}

TEST_F(FirmwareImageTest, AnythingElseIsRawAndKeepsTheHeaderFields) {
  const Bytes header = MakeImage(Kind::BigEndian, 600, 0x01000020, 0x02000003, 0x04000100, 0x07030008);
  // Fills the context with the values of a real header first; otherwise the zeros expected below
  // could simply be the initial ones.
  ASSERT_EQ(FP_ParseImage(&context, header.data(), 600), FP_OK);

  Bytes mixed = MakeImage(Kind::LittleEndian, 600, 0);
  PutWord(mixed, 12, 0x66778899, false);  // little-endian second word with the whole-file third
  Bytes bigFirstLittleRest = MakeImage(Kind::LittleEndian, 600, 0);
  PutWord(bigFirstLittleRest, 4, 0x12345678, true);
  // All magic words have to belong to one layout and one byte order. A mix of two layouts, or of
  // two byte orders, is raw just like a blank or a tiny image.
  const Bytes raws[] = {Bytes(600, 0xFF), mixed, bigFirstLittleRest, Bytes{0x0D, 0x0A, 0x1A}};
  for (const Bytes& raw : raws) {
    SCOPED_TRACE(raw.size());
    // Cleared in each round, so that the flag seen below was set by this parse and not by the one
    // before.
    context.iImageFlags = 0;
    ASSERT_EQ(FP_ParseImage(&context, raw.data(), static_cast<uint32_t>(raw.size())), FP_OK);
    EXPECT_EQ(context.iImageFlags, FP_IMAGE_FLAG_RAW);
    EXPECT_EQ(context.pImageData, raw.data());
    EXPECT_EQ(context.iImageDataLength, raw.size());
    // Nothing of the header image before survives: a raw image has no identity.
    EXPECT_EQ(context.iTextAddress, 0u);
    EXPECT_EQ(context.iTextLength, 0u);
    EXPECT_EQ(context.iEntryPoint, 0u);
    EXPECT_EQ(context.iImageDeviceId, 0u);
    EXPECT_STREQ(context.szStatusText, "Success ");
  }
}

// Every prefix of a valid header that is shorter than the magic words is raw; the
// parse reads no byte past the size it is given (each prefix is its own allocation).
TEST_F(FirmwareImageTest, ImagesShorterThan16BytesAreRaw) {
  const Bytes full = MakeImage(Kind::LittleEndian, 64, 0x00010000);
  // The last magic word ends at offset 16, so 15 bytes are the longest prefix that cannot hold
  // them all. Size 0 is accepted here as well: the refusal of an empty file belongs to the load,
  // not to the parse.
  for (size_t size = 0; size < 16; ++size) {
    SCOPED_TRACE(size);
    const auto prefix = std::make_unique<uint8_t[]>(size ? size : 1);
    std::memcpy(prefix.get(), full.data(), size);
    context.iImageFlags = 0;
    ASSERT_EQ(FP_ParseImage(&context, prefix.get(), static_cast<uint32_t>(size)), FP_OK);
    EXPECT_EQ(context.iImageFlags, FP_IMAGE_FLAG_RAW);
    EXPECT_EQ(context.iImageDataLength, size);
  }
}

TEST_F(FirmwareImageTest, TextSectionLongerThanTheFileIsRefused) {
  const Bytes image = MakeImage(Kind::BigEndian, 3582, 0x01000000 | 1040);  // 4 160 bytes
  context.iImageFlags = FP_IMAGE_FLAG_RAW;
  EXPECT_EQ(FP_LoadImage(&context, Write("long-text.bin", image).c_str()), FP_BAD_IMAGE);
  EXPECT_STREQ(context.szStatusText, "Invalid image file , text section is larger than file");
  // The descriptors are decoded before the length is checked, so the fields hold the refused
  // values. Callers must go by the return code and not by the fields.
  EXPECT_EQ(context.iTextLength, 4160u);
  EXPECT_EQ(context.iTextAddress, 0x04000400u);
  EXPECT_EQ(context.iImageFlags, FP_IMAGE_FLAG_RAW);  // not changed
}

TEST_F(FirmwareImageTest, TextSectionMayEndInTheSpareZeroBytes) {
  // 402 bytes with 344 bytes of text from offset 60: the text ends 2 bytes after the file.
  Bytes image = MakeImage(Kind::BigEndian, 402, 0x01000000 | 86);
  ASSERT_EQ(FP_LoadImage(&context, Write("text-past-end.bin", image).c_str()), FP_OK);
  EXPECT_EQ(context.iTextLength, 344u);
  // Text byte 341 is file byte 60 + 341 = 401, the last one. Bytes 342 and 343 come from the zeros
  // behind the file.
  EXPECT_EQ(context.pTextData[341], image[401]);
  EXPECT_EQ(context.pTextData[342], 0);
  EXPECT_EQ(context.pTextData[343], 0);
}

TEST_F(FirmwareImageTest, AbsurdDescriptors) {
  struct Case {
    Kind kind;
    size_t size;
    uint32_t text, bss;
    int status;
    uint32_t textLength, textAddress, bssLength, bssAddress;
  };
  // A descriptor half has 16 bits, so the largest length or offset is 0xFFFF * 4 = 262140 =
  // 0x3FFFC. That much text is refused in a file of 100 bytes but fits in one of 300000, since 60
  // + 262140 = 262200. In the third row, 0xFFFF0000 read as little-endian means full length at
  // offset 0, and 0x0000FFFF means length 0 at the highest offset.
  const Case cases[] = {
      {Kind::BigEndian, 100, 0xFFFFFFFF, 0xFFFFFFFF, FP_BAD_IMAGE, 262140, 0x0403FFFC, 262140, 0x0403FFFC},
      {Kind::BigEndian, 300000, 0xFFFFFFFF, 0xFFFFFFFF, FP_OK, 262140, 0x0403FFFC, 262140, 0x0403FFFC},
      {Kind::LittleEndian, 100, 0xFFFF0000, 0x0000FFFF, FP_BAD_IMAGE, 262140, 0x20000000, 0, 0x2003FFFC},
      {Kind::WholeFile, 64, 0x00000000, 0xFFFFFFFF, FP_OK, 0, 0x20000000, 262140, 0x2003FFFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes image = MakeImage(c.kind, c.size, c.text, c.bss);
    ASSERT_EQ(FP_LoadImage(&context, Write("absurd.bin", image).c_str()), c.status);
    EXPECT_EQ(context.iTextLength, c.textLength);
    EXPECT_EQ(context.iTextAddress, c.textAddress);
    EXPECT_EQ(context.iBssLength, c.bssLength);
    EXPECT_EQ(context.iBssAddress, c.bssAddress);
    if (c.status == FP_OK) {
      // Whatever the descriptors say, the text they describe lies within the buffer.
      const uint8_t* end = context.pImageBuffer.get() + context.iImageFileLength + FP_IMAGE_SPARE_BYTES;
      EXPECT_LE(context.pTextData + context.iTextLength, end);
    }
  }
}

TEST_F(FirmwareImageTest, LongFilesAreCutAtTheLimit) {
  Bytes big(600000);
  // Mixing in the higher bits makes neighbouring blocks of 256 bytes differ, so a block that was
  // lost or loaded twice would show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i ^ (i >> 8));
  // The first size is cut down to the limit, and the second is exactly the limit and loses
  // nothing. Both must give the same image.
  for (size_t size : {size_t{600000}, size_t{FP_MAX_IMAGE_SIZE}}) {
    SCOPED_TRACE(size);
    const Bytes file(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_EQ(FP_LoadImage(&context, Write("big.bin", file).c_str()), FP_OK);
    EXPECT_EQ(context.iImageFileLength, FP_MAX_IMAGE_SIZE);
    EXPECT_EQ(context.iImageDataLength, FP_MAX_IMAGE_SIZE);
    EXPECT_EQ(context.iImageFlags & FP_IMAGE_FLAG_RAW, FP_IMAGE_FLAG_RAW);
    EXPECT_EQ(Loaded(), Bytes(big.begin(), big.begin() + FP_MAX_IMAGE_SIZE));
    // The spare zeros come on top of the limit, so even the longest image has them.
    EXPECT_EQ(context.pImageBuffer[FP_MAX_IMAGE_SIZE], 0);
  }
}

// An empty file is no firmware (a failed build leaves one): it is refused, not loaded as
// an image of nothing that a job would erase a board for.
TEST_F(FirmwareImageTest, EmptyFileIsRefused) {
  const std::string path = Write("empty.bin", {});
  EXPECT_EQ(FP_LoadImage(&context, path.c_str()), FP_BAD_IMAGE);
  EXPECT_EQ(std::string(context.szStatusText), std::string(FP_StatusText(FP_BAD_IMAGE)) + " \"" + path + "\" is empty");
  // The bytes are refused before the context points at any data, and bImageLoaded stays false, so
  // a caller can tell that there is nothing to program.
  EXPECT_EQ(context.pImageData, nullptr);
  EXPECT_FALSE(context.bImageLoaded);
}

// The record's fingerprint is of the bytes loaded, and a later load replaces it.
TEST_F(FirmwareImageTest, LoadedBytesAreFingerprinted) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  ASSERT_EQ(FP_LoadImage(&context, Write("a.bin", bytes).c_str()), FP_OK);
  EXPECT_TRUE(context.bImageLoaded);
  std::string hex;
  for (uint8_t b : context.abImageSha256) hex += vx::Format("%02x", b);
  // This is the SHA-256 of the five bytes alone. The spare zeros behind them in the buffer are not
  // part of it.
  EXPECT_EQ(hex, "74f81fe167d99b4cb41d6d0ccda82278caee9f3e2f25d5e5a3936ff3dcec60d0");
}

// The run's image is read once: a job loads it as it would load the file, with the
// same parse and fingerprint, however the file changes afterwards.
TEST_F(FirmwareImageTest, RunImageLoadsLikeTheFileItWasReadFrom) {
  const Bytes bytes = MakeImage(Kind::LittleEndian, 300, 0x00100004, 0x00020008, 0x20000040, 0x1234);
  const std::string path = Write("run.bin", bytes);
  ASSERT_EQ(FP_LoadImage(&context, path.c_str()), FP_OK);
  DeviceContext scratch;
  FP_SharedRunImage image;
  ASSERT_EQ(FP_ReadRunImage(&scratch, path.c_str(), &image), FP_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(scratch.pImageBuffer, nullptr);  // the bytes moved into the run's image
  // The file now holds 40 other bytes. The job below must still get the 300 bytes read before,
  // which proves that it does not go back to the file.
  Write("run.bin", Bytes(40, 0xEE));

  DeviceContext job;
  job.pRunImage = image;
  ASSERT_EQ(FP_LoadJobImage(&job, path.c_str()), FP_OK);
  EXPECT_EQ(Bytes(job.pImageBuffer.get(), job.pImageBuffer.get() + job.iImageFileLength), bytes);
  EXPECT_EQ(std::memcmp(job.abImageSha256, context.abImageSha256, 32), 0);
  EXPECT_TRUE(job.bImageLoaded);
  EXPECT_EQ(job.iImageDataLength, context.iImageDataLength);
  EXPECT_EQ(job.iImageDeviceId, 0x1234u);
  EXPECT_EQ(job.iEntryPoint, context.iEntryPoint);
  // The pointer leads into the job's own buffer, past the first word as for any little-endian
  // header, and not into the shared image. That is why releasing the job leaves the shared bytes
  // alone.
  EXPECT_EQ(job.pImageData, job.pImageBuffer.get() + 4);
  FP_ReleaseImage(&job);
  ExpectNoImage(job);
  EXPECT_NE(image->pBytes, nullptr);  // the run's image outlives every job's copy

  // A file that cannot be read gives no image and the loader's code and message.
  EXPECT_EQ(FP_ReadRunImage(&scratch, (fs::path(dir_) / "missing.bin").string().c_str(), &image), FP_OPEN_FAILED);
  // The variable still held the first image, so a failed read sets it to null and does not leave
  // the earlier bytes in place.
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(std::string(scratch.szStatusText).find("missing.bin"), std::string::npos);
  ExpectNoImage(scratch);
}

TEST_F(FirmwareImageTest, LineEndAndEndOfFileBytesAreLoadedUnchanged) {
  // These are carriage returns, line feeds and 0x1A. A file opened in text mode on Windows would
  // turn 0D 0A into 0A and could take 0x1A for the end of the file.
  const Bytes bytes = {0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D, 0x1A, 0x1A, 0x0A, 0xFF, 0x0D};
  ASSERT_EQ(FP_LoadImage(&context, Write("crlf.bin", bytes).c_str()), FP_OK);
  EXPECT_EQ(Loaded(), bytes);
}

#ifndef _WIN32  // fifos and the reason texts are POSIX's
TEST_F(FirmwareImageTest, PathsThatAreNoFileFailWithTheirPathAndReason) {
  const Bytes image = MakeImage(Kind::BigEndian, 600, 0x01000020);
  const std::string fifo = (fs::path(dir_) / "pipe.bin").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {(fs::path(dir_) / "100%s missing.bin").string(), "No such file or directory"},
      {dir_, "Is a directory"},
      {fifo, "not a regular file"},  // opened without waiting for a writer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A good image is loaded before each failure, so the check below shows that a failed open also
    // drops the image that was there.
    ASSERT_EQ(FP_LoadImage(&context, Write("good.bin", image).c_str()), FP_OK);
    EXPECT_EQ(FP_LoadImage(&context, c.path.c_str()), FP_OPEN_FAILED);
    EXPECT_EQ(std::string(context.szStatusText), "Failed to open file \"" + c.path + "\" (" + c.reason + ")");
    ExpectNoImage(context);
  }
  // The last case, the fifo, is turned down for its file type and brings no system error of its
  // own. The text is still the one from the directory case, and the good load in between did not
  // clear it either.
  EXPECT_STREQ(context.szSystemErrorText, "Is a directory");
}
#endif

// A file whose read gives less than its size promised (a sysfs file claims a whole
// page) loads nothing and names the file.
TEST_F(FirmwareImageTest, ShortReadLeavesNoHalfImage) {
  const char* path = "/sys/devices/system/cpu/online";
  struct stat status {};
  if (stat(path, &status) != 0 || status.st_size <= 64) GTEST_SKIP() << "no sysfs file with a nominal size";
  ASSERT_EQ(FP_LoadImage(&context, Write("good.bin", Bytes(100, 1)).c_str()), FP_OK);
  EXPECT_EQ(FP_LoadImage(&context, path), FP_READ_FAULT);
  const std::string message = context.szStatusText;
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the text and the path.
  EXPECT_EQ(message.rfind(std::string("Read error \"") + path + "\" (", 0), 0u) << message;
  EXPECT_NE(message.find(" bytes read)"), std::string::npos) << message;
  ExpectNoImage(context);
}

TEST_F(FirmwareImageTest, ReleaseFreesTheImageAndTheFlashListAndForgetsThePointers) {
  ASSERT_EQ(FP_LoadImage(&context, Write("good.bin", MakeImage(Kind::BigEndian, 600, 0x01000020)).c_str()), FP_OK);
  context.pFlashDevices = std::make_unique<FlashDevice[]>(2);
  context.iFlashCount = 2;
  // Leaves an old failure in the status, to show that the release replaces it with success.
  FP_SetStatus(&context, FP_ABORTED, "before");
  EXPECT_EQ(FP_ReleaseImage(&context), FP_OK);
  ExpectNoImage(context);
  EXPECT_EQ(context.pFlashDevices, nullptr);
  EXPECT_EQ(context.iFlashCount, 0u);
  EXPECT_STREQ(context.szStatusText, "Success ");
  EXPECT_EQ(context.iTextLength, 128u);         // numbers that describe the image stay
  EXPECT_EQ(FP_ReleaseImage(&context), FP_OK);  // twice is harmless
}

TEST_F(FirmwareImageTest, MissingArgumentsGiveCode7WithoutAMessage) {
  FP_SetStatus(&context, FP_ABORTED, "kept");
  const uint8_t byte = 0;
  EXPECT_EQ(FP_LoadImage(nullptr, "x.bin"), FP_NULL_ARGUMENT);
  EXPECT_EQ(FP_LoadImage(&context, nullptr), FP_NULL_ARGUMENT);
  EXPECT_EQ(FP_ParseImage(nullptr, &byte, 1), FP_NULL_ARGUMENT);
  EXPECT_EQ(FP_ParseImage(&context, nullptr, 1), FP_NULL_ARGUMENT);
  EXPECT_EQ(FP_ReleaseImage(nullptr), FP_NULL_ARGUMENT);
  // A missing argument leaves the status text of an existing context as it was, so the caller has
  // to look at the return code.
  EXPECT_STREQ(context.szStatusText, "Aborted kept");
}

}  // namespace
