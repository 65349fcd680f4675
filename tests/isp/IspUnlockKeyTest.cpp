/*
 * Checks how the ISP unlock key is parsed, stored, loaded from a file and reported when a chip
 * refuses it. The key is process-wide state, so the fixture clears it around each test and deletes
 * the key files a test wrote. Parsing is checked on its own first, then through the setters, where
 * a failed call has to leave the stored key in place. The last two tests cover reads racing with
 * replacement, and a fake chip driven through VX7395_Identify with diagnostics captured by a sink.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeIspChip.h"
#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "isp/IspFlash.h"
#include "isp/IspUnlockKey.h"

namespace {

// Mixed-case spelling of the bytes in kKey, so a parser that took only one letter case would fail.
const char* kKeyText = "00112233445566778899AaBbCcDdEeFf";
const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Copies the bytes so that EXPECT_EQ compares contents rather than addresses; k must point to at
// least 16 bytes.
std::vector<uint8_t> Key(const uint8_t* k) { return std::vector<uint8_t>(k, k + 16); }

class UnlockKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { VX7395_ClearUnlockKey(); }
  void TearDown() override {
    VX7395_ClearUnlockKey();
    for (const auto& p : files) std::filesystem::remove(p);
  }
  // The process id keeps parallel test runs apart, but a name reused within one run overwrites the
  // earlier file. The temporary stream closes at the end of its statement, so the contents are on
  // disk before the path is returned.
  std::string WriteFile(const std::string& name, const std::string& contents) {
    const auto path = std::filesystem::temp_directory_path() / ("isp_key_" + std::to_string(::getpid()) + name);
    std::ofstream(path, std::ios::binary) << contents;
    files.push_back(path);
    return path.string();
  }
  std::vector<std::filesystem::path> files;
};

TEST_F(UnlockKeyTest, ParsesExactly32HexDigitsWithSurroundingWhitespace) {
  uint8_t out[16];
  EXPECT_TRUE(VX7395_ParseUnlockKey(kKeyText, out));
  EXPECT_EQ(Key(out), Key(kKey));
  EXPECT_TRUE(VX7395_ParseUnlockKey((std::string(" \t") + kKeyText + "\r\n").c_str(), out));
  EXPECT_EQ(Key(out), Key(kKey));

  const std::string good(kKeyText);
  // Several entries are exactly 32 characters long, such as "0x" plus 30 digits or 31 digits plus
  // "g", so a length check alone would let them through.
  const std::string bad[] = {
      "",
      "   ",
      good.substr(0, 31),
      good + "0",
      "0x" + good.substr(2),
      good.substr(0, 16) + " " + good.substr(16),
      good.substr(0, 31) + "g",
      good.substr(0, 30) + "-1",
  };
  for (const std::string& text : bad) {
    // The filler shows that a rejected text leaves the output buffer untouched.
    std::fill(out, out + 16, 0x5A);
    EXPECT_FALSE(VX7395_ParseUnlockKey(text.c_str(), out)) << text;
    EXPECT_EQ(Key(out), std::vector<uint8_t>(16, 0x5A)) << text;
  }
  EXPECT_FALSE(VX7395_ParseUnlockKey(nullptr, out));
}

TEST_F(UnlockKeyTest, SettingFromTextOrFileKeepsTheOldKeyOnErrorsAndNeverEchoesIt) {
  uint8_t out[16];
  EXPECT_FALSE(VX7395_GetUnlockKey(out));
  // The buffer starts uninitialised, so the zeros have to come from the failed get itself.
  EXPECT_EQ(Key(out), std::vector<uint8_t>(16, 0));

  std::string error;
  ASSERT_TRUE(VX7395_SetUnlockKeyFromText(kKeyText, &error));
  EXPECT_TRUE(VX7395_GetUnlockKey(out));
  EXPECT_EQ(Key(out), Key(kKey));

  // One digit short at 31; its first eight digits are what the error text is searched for.
  const char* malformed = "00112233445566778899AABBCCDDEEF";
  EXPECT_FALSE(VX7395_SetUnlockKeyFromText(malformed, &error));
  EXPECT_NE(error.find("IspUnlockKey"), std::string::npos) << error;
  EXPECT_EQ(error.find("00112233"), std::string::npos) << error;
  VX7395_GetUnlockKey(out);
  EXPECT_EQ(Key(out), Key(kKey));

  VX7395_ClearUnlockKey();
  EXPECT_FALSE(VX7395_IsUnlockKeySet());
  error.clear();
  EXPECT_TRUE(VX7395_LoadUnlockKeyFile(WriteFile("good", std::string(kKeyText) + "\n").c_str(), &error)) << error;
  VX7395_GetUnlockKey(out);
  EXPECT_EQ(Key(out), Key(kKey));

  const std::string path = WriteFile("bad", "secret-00112233445566778899AABBCCDDEEFF\n");
  EXPECT_FALSE(VX7395_LoadUnlockKeyFile(path.c_str(), &error));
  EXPECT_NE(error.find("IspUnlockKey"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  // Leading whitespace is acceptable to the parser, so it is the 5032-byte size that has to be
  // refused here.
  EXPECT_FALSE(VX7395_LoadUnlockKeyFile(WriteFile("huge", std::string(5000, ' ') + kKeyText).c_str(), &error));
  EXPECT_FALSE(VX7395_LoadUnlockKeyFile("/nonexistent/dir/key", &error));
  EXPECT_NE(error.find("/nonexistent/dir/key"), std::string::npos) << error;
  EXPECT_TRUE(VX7395_IsUnlockKeySet());
}

// Eight workers read the key while the front end replaces it: each read sees one whole key.
TEST_F(UnlockKeyTest, ConcurrentReadersNeverSeeAMixedKey) {
  uint8_t a[16], b[16];
  // Each key repeats a single byte, so any blend of the two shows up as unequal bytes within one
  // read.
  std::fill(a, a + 16, 0xAA);
  std::fill(b, b + 16, 0x55);
  VX7395_SetUnlockKey(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      uint8_t out[16];
      while (!stop) {
        VX7395_GetUnlockKey(out);
        if (!std::all_of(out, out + 16, [&](uint8_t x) { return x == out[0]; })) ++torn;
      }
    });
  }
  // Starts with b because a is already set, which makes every call a real change.
  for (int i = 0; i < 20000; ++i) VX7395_SetUnlockKey(i % 2 ? a : b);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

// A chip that refuses the mode-1 unlock: one standard-error line names the setting,
// never the key; a chip that does not answer at all gets no such line.
TEST_F(UnlockKeyTest, RefusedUnlockNamesTheSettingButNotTheKey) {
  std::vector<std::string> errors;
  vx::DiagSetSink([&](vx::DiagStream stream, std::string_view text) {
    if (stream == vx::DiagStream::Err) errors.emplace_back(text);
  });
  FakeIspChip chip;
  FtSetDriver(&chip.link);
  DeviceContext ctx;
  ctx.hLink = chip.link.Handle();
  chip.status[0x4E] = 0xFD;  // the chip answers every unlock with "locked"

  // Only the mode-1 unlock is refused: let mode 0 through.
  chip.link.responder = [&](const std::vector<uint8_t>& frame) {
    // Byte 3 is the frame type, after the flags and two length bytes. A size of 25 less 8 bytes of
    // framing leaves a 17-byte payload, which tells the mode-1 unlock from the mode-0 one.
    const bool mode1 = frame[3] == 0x4E && frame.size() == 25;
    if (!mode1) chip.status.erase(0x4E);
    chip.Answer(frame);
    chip.status[0x4E] = 0xFD;
  };

  EXPECT_EQ(VX7395_Identify(&ctx), FP_LINK_FAILURE);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("IspUnlockKey"), std::string::npos) << errors[0];

  VX7395_SetUnlockKey(kKey);
  errors.clear();
  FP_BeginJob(&ctx);
  EXPECT_EQ(VX7395_Identify(&ctx), FP_LINK_FAILURE);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("IspUnlockKey"), std::string::npos) << errors[0];
  for (const char* fragment : {"00112233", "8899AABB", "8899aabb", "CCDDEEFF", "ccddeeff"})
    EXPECT_EQ(errors[0].find(fragment), std::string::npos) << errors[0];

  errors.clear();
  // The request count runs on from the earlier calls, so the limit is set relative to it.
  chip.silentAfter = static_cast<int>(chip.requests.size()) + 2;  // mode 0 and device info only
  EXPECT_EQ(VX7395_Identify(&ctx), FP_LINK_FAILURE);
  EXPECT_TRUE(errors.empty());

  // The sink and the driver refer to locals of this test, so both are detached before those go out
  // of scope.
  vx::DiagSetSink({});
  FtSetDriver(nullptr);
}

}  // namespace
