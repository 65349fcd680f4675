// The run's firmware read against a file that someone is still writing: a writer that
// pauses between two writes, one that rewrites the file in place, one that never stops,
// and the changes to the file after it was read.
#include "station/FirmwareFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "TempDir.h"
#include "platform/File.h"
#include "util/Sha256.h"

namespace {

using namespace std::chrono_literals;
using vxstation::FirmwareCheck;

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return bytes;
}

std::string Sha(const std::string& bytes) {
  vx::Sha256 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const auto digest = sha.Final();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Writes bytes at offset of an existing file, without truncating it.
void WriteAt(const std::string& path, size_t offset, const std::string& bytes) {
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A writer that writes the first 64 KiB of its image, lets the reader start, pauses and
// writes the rest: into a new (truncated) file, or over an older image of the same size.
TEST(FirmwareRead, AWriterThatPausesIsNeverTakenHalfWritten) {
  const struct {
    const char* name;
    bool inPlace;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"new file, short pause", false, 300ms},
      {"in-place rewrite, short pause", true, 300ms},
      {"in-place rewrite, pause of most of the settle time", true, 800ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("fw.bin");
    const std::string older = Pattern(196608, 1);
    const std::string newer = Pattern(196608, 2);
    if (c.inPlace) {
      WriteAll(path, older);
      // Old enough to be taken at once, were it left alone.
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool firstPart = false;
    std::thread writer([&] {
      if (c.inPlace)
        WriteAt(path, 0, newer.substr(0, 65536));
      else
        WriteAll(path, newer.substr(0, 65536));
      {
        std::lock_guard lock(mutex);
        firstPart = true;
      }
      cv.notify_all();
      std::this_thread::sleep_for(c.pause);
      WriteAt(path, 65536, newer.substr(65536));
    });
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return firstPart; });
    }
    vxstation::RunFirmware firmware;
    std::string reason;
    const FirmwareCheck check = vxstation::ReadRunFirmware(path, "", &firmware, &reason);
    writer.join();
    ASSERT_EQ(check, FirmwareCheck::Ok) << reason;
    EXPECT_EQ(firmware.size, newer.size());
    EXPECT_EQ(firmware.sha256, Sha(newer)) << "an image that never existed whole";
    std::string how;
    EXPECT_TRUE(vxstation::FirmwareFileUnchanged(firmware, &how)) << how;
  }
}

// A file written to all the time is refused with the window's text, never cut or mixed.
TEST(FirmwareRead, AFileThatNeverHoldsStillIsRefused) {
  TempDir dir;
  const std::string path = dir.File("fw.bin");
  WriteAll(path, Pattern(131072, 1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (unsigned n = 2; !stop; ++n) {
      WriteAt(path, (n % 2) * 65536, Pattern(65536, n));
      std::this_thread::sleep_for(20ms);
    }
  });
  vxstation::FirmwareReadTiming timing;
  timing.settle = 200ms;
  timing.retryPause = 20ms;
  timing.giveUpAfter = 1000ms;
  vxstation::RunFirmware firmware;
  std::string reason;
  const FirmwareCheck check = vxstation::ReadRunFirmware(path, "", &firmware, &reason, timing);
  stop = true;
  writer.join();
  EXPECT_EQ(check, FirmwareCheck::Changed) << reason;
  EXPECT_STREQ(vxstation::FirmwareCheckText(check), "Firmware changed while it was read!");
  EXPECT_NE(reason.find("kept changing"), std::string::npos) << reason;
  EXPECT_EQ(firmware.image, nullptr);
}

// The times and the identity come from the open file itself: a write through another
// handle, a touch and a rename-replace each give another version; the path then names
// another file than the one held open.
TEST(FirmwareRead, VersionsOfTheOpenFileAndOfItsPath) {
  TempDir dir;
  const std::string path = dir.File("fw.bin");
  WriteAll(path, Pattern(4096, 1));
  vxplatform::FileInfo info;
  int error = 0;
  std::FILE* open = vxplatform::OpenForReading(path, &info, &error);
  ASSERT_NE(open, nullptr) << error;
  vxplatform::FileVersion first;
  vxplatform::FileVersion again;
  vxplatform::FileVersion byPath;
  ASSERT_TRUE(vxplatform::VersionOfOpenFile(open, &first, &error));
  ASSERT_TRUE(vxplatform::VersionOfPath(path, &byPath, &error));
  EXPECT_EQ(first, byPath);

  std::this_thread::sleep_for(30ms);  // past the file system's clock step
  WriteAt(path, 100, "same size, other bytes");
  ASSERT_TRUE(vxplatform::VersionOfOpenFile(open, &again, &error));
  EXPECT_EQ(again.size, first.size);
  EXPECT_NE(again.modifiedNs, first.modifiedNs) << "an in-place write keeps the size, not the times";
  EXPECT_EQ(again.file, first.file);

  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  vxplatform::FileVersion touched;
  ASSERT_TRUE(vxplatform::VersionOfOpenFile(open, &touched, &error));
  EXPECT_FALSE(touched == again);

  WriteAll(dir.File("new.bin"), Pattern(4096, 1));
#ifdef _WIN32
  // Windows does not replace a file that is open: the replacement comes after the read.
  std::fclose(open);
  ASSERT_TRUE(vxplatform::RenameOver(dir.File("new.bin"), path, &error)) << error;
  ASSERT_TRUE(vxplatform::VersionOfPath(path, &byPath, &error));
  EXPECT_NE(byPath.file, touched.file) << "the path names the new file";
#else
  ASSERT_TRUE(vxplatform::RenameOver(dir.File("new.bin"), path, &error)) << error;
  vxplatform::FileVersion held;
  ASSERT_TRUE(vxplatform::VersionOfOpenFile(open, &held, &error));
  ASSERT_TRUE(vxplatform::VersionOfPath(path, &byPath, &error));
  EXPECT_EQ(held.file, touched.file) << "the open file is still the old one";
  EXPECT_NE(byPath.file, held.file) << "the path names the new one";
  std::fclose(open);
#endif
}

// After the read: the same file touched or written back as it was is still the image; a
// rewrite, a replacement with other bytes or a removal is not, and says which.
TEST(FirmwareRead, FileAfterTheReadIsComparedByVersionThenByBytes) {
  TempDir dir;
  const std::string path = dir.File("fw.bin");
  const std::string image = Pattern(70000, 3);
  WriteAll(path, image);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  vxstation::RunFirmware firmware;
  std::string reason;
  ASSERT_EQ(vxstation::ReadRunFirmware(path, "", &firmware, &reason), FirmwareCheck::Ok) << reason;
  EXPECT_EQ(firmware.sha256, Sha(image));
  std::string how;
  EXPECT_TRUE(vxstation::FirmwareFileUnchanged(firmware, &how));

  const struct {
    const char* name;
    std::function<void()> change;
    bool unchanged;
    std::string how;
  } cases[] = {
      {"touched", [&] { std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now()); }, true,
       ""},
      {"written back as it was", [&] { WriteAt(path, 0, image.substr(0, 1000)); }, true, ""},
      {"rewritten in place", [&] { WriteAt(path, 5000, "X"); }, false, "rewritten"},
      {"cut short", [&] { WriteAll(path, image.substr(0, 65536)); }, false, "rewritten (65536 bytes now)"},
      {"replaced",
       [&] {
         WriteAll(dir.File("other.bin"), Pattern(70000, 4));
         int error = 0;
         vxplatform::RenameOver(dir.File("other.bin"), path, &error);
       },
       false, "replaced"},
      {"removed", [&] { std::filesystem::remove(path); }, false, "removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(path, image);  // the same file with the same bytes again, before each change
    c.change();
    how.clear();
    EXPECT_EQ(vxstation::FirmwareFileUnchanged(firmware, &how), c.unchanged);
    EXPECT_EQ(how, c.how);
  }
}

}  // namespace
