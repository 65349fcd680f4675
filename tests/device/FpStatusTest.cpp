/*
 * Checks how a status code and a printf-style detail become the text kept in a DeviceContext, and
 * how errno becomes text in a second buffer there. Each test builds its own context, calls the
 * setter or the errno lookup, and compares the context's buffers with literal strings.
 */
#include "device/FpStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/DeviceContext.h"

namespace {

TEST(FpStatusTest, MessageIsTheCodesTextABlankAndTheDetail) {
  struct Case {
    int code;
    const char* detail;
    const char* message;
  };
  // The blank is added even when either side is empty: code 1 has no text of its own, so its
  // message starts with the blank. Codes 18, 255 and -1 share the fallback "Unknown".
  const Case cases[] = {
      {0, "", "Success "},
      {16, "reading flash ID", "Could not select flash device reading flash ID"},
      {1, "flash erase unsuccessful", " flash erase unsuccessful"},
      {9, ", text section is larger than file", "Invalid image file , text section is larger than file"},
      {8, "not a valid image", "Image is not compatible with chip, not a valid image"},
      {13, "", "Invalid transport "},
      {17, "verifying device", "Code protection prevents verifying device"},
      {18, "", "Unknown "},
      {255, "x", "Unknown x"},
      {-1, "", "Unknown "},
  };
  DeviceContext context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FP_SetStatus(&context, c.code, "%s", c.detail), c.code);
    EXPECT_STREQ(context.szStatusText, c.message);
  }
}

TEST(FpStatusTest, FreshRecordAndSuccessAfterFailureSaySuccess) {
  DeviceContext context;
  EXPECT_STREQ(context.szStatusText, "Success ");
  FP_SetStatus(&context, FP_FLASH_NOT_SELECTED, "writing flash at address 0x%08X", 0x1200u);
  EXPECT_STREQ(context.szStatusText, "Could not select flash device writing flash at address 0x00001200");
  EXPECT_EQ(FP_SetStatus(&context, FP_OK, ""), FP_OK);
  EXPECT_STREQ(context.szStatusText, "Success ");
  // A null context still gets its code back, so callers can return the result directly.
  EXPECT_EQ(FP_SetStatus(nullptr, FP_ABORTED, ""), FP_ABORTED);
}

TEST(FpStatusTest, MessageIsCutAt1024BytesInAll) {
  DeviceContext context;
  context.szSystemErrorText[0] = 'z';  // the next field must stay untouched
  // "Aborted " takes 8 bytes, so 1015 gives 1023 characters and just fits beside the terminator;
  // 1016 is the first length to lose one.
  for (size_t detailLength : {1015u, 1016u, 1017u, 3000u}) {
    SCOPED_TRACE(detailLength);
    const std::string detail(detailLength, 'x');
    EXPECT_EQ(FP_SetStatus(&context, FP_ABORTED, "%s", detail.c_str()), FP_ABORTED);
    const std::string message = context.szStatusText;
    EXPECT_EQ(message.size(), std::min<size_t>(8 + detailLength, 1023));
    EXPECT_EQ(message.substr(0, 9), "Aborted x");
    EXPECT_EQ(context.szSystemErrorText[0], 'z');
  }
}

TEST(FpStatusTest, SystemErrorTextIsThisThreadsLastError) {
  DeviceContext context;
  errno = ENOENT;
  const char* text = FP_SystemErrorText(&context);
  EXPECT_EQ(text, context.szSystemErrorText);
  EXPECT_STREQ(text, std::strerror(ENOENT));
  EXPECT_STREQ(text, "No such file or directory");
  // With errno 0 the text is empty, not strerror's wording for zero.
  errno = 0;
  EXPECT_STREQ(FP_SystemErrorText(&context), "");
}

}  // namespace
