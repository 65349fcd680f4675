#include "cli/PortRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A result never claims more than the record proves: what was skipped or assumed is said,
// and a failure behind a generic line carries its real cause.
TEST(PortRecord, ResultTextSaysWhatWasSkippedAndTheRealCause) {
  const struct {
    bool ok;
    bool verified;
    uint32_t skipped;
    const char* cause;
    const char* line;
    const char* expected;
  } cases[] = {
      {true, true, 0, "", "OK!", "OK!"},
      {true, false, 0, "", "OK!", "OK! (not verified)"},
      {true, false, FP_JOB_VERIFY_SKIPPED, "", "OK!",
       "OK! (not verified: the chip does not allow reading its flash back)"},
      // The job's own success line names what was left out: it is not said twice.
      {true, true, FP_JOB_EEPROM_SKIPPED, "", "OK! (EEPROM not erased: the chip reports no EEPROM area)",
       "OK! (EEPROM not erased: the chip reports no EEPROM area)"},
      {true, true, FP_JOB_EEPROM_SKIPPED | FP_JOB_SIZE_ASSUMED, "", "OK!",
       "OK! (EEPROM not erased: the chip reports no EEPROM area; flash size assumed: the chip's protection hides "
       "it)"},
      {false, false, 0, "", " Error with flashing", " Error with flashing"},
      {false, false, 0, "the chip refused the unlock key", "Error reading module information - check cabling and power",
       "Error reading module information - check cabling and power: the chip refused the unlock key"},
      {false, false, FP_JOB_SIZE_ASSUMED, "", "Error erasing Flash. Is it a VX7395?",
       "Error erasing Flash. Is it a VX7395? (flash size assumed: the chip's protection hides it)"},
  };
  for (const auto& c : cases) {
    DeviceContext ctx;
    ctx.bVerified = c.verified;
    ctx.iJobSkipped = c.skipped;
    std::strncpy(ctx.szFailureCause, c.cause, sizeof ctx.szFailureCause - 1);
    EXPECT_EQ(vxcli::ResultText(ctx, c.ok, c.line), c.expected);
  }
}

}  // namespace
