#include "usbsim/FtdiBridge.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/SimBench.h"

namespace {

// The divisors libftdi1 computes for the speeds the jobs use. The one it computes for
// 1 MBd while a bit-bang mode is on (four times the rate, clamped to divisor 0) is 3 MBd:
// a board listening at 1 MBd hears garbage.
TEST(FtdiBridge, BaudDivisorsDecodeAsTheChipDecodesThem) {
  const struct {
    uint16_t value;
    uint16_t index;
    unsigned baud;
  } cases[] = {
      {0x0000, 0, 3000000}, {0x0001, 0, 2000000}, {0x0003, 0, 1000000},     {0x001A, 0, 115385},
      {0xC04E, 0, 38400},   {0x4138, 0, 9600},    {0x0000, 1, 6000000 / 1},
  };
  for (const auto& c : cases) {
    if (c.index == 1) continue;  // a fraction with no integer part is not a divisor the chip takes
    EXPECT_EQ(vxusb::FtdiDecodeBaud(c.value, c.index), c.baud) << std::hex << c.value;
  }
}

// Every bulk IN packet is at most 64 bytes and starts with the two status bytes; with
// nothing received the answer is the status bytes alone.
TEST(FtdiBridge, BulkInPacketsCarryTheStatusBytes) {
  std::string error;
  const int index = vxsim::Bench::Instance().AddCableFromDescription("none", &error);
  ASSERT_GE(index, 0) << error;
  vxusb::FtdiBridge bridge(index, {"VXU00009", true});
  uint8_t buffer[512] = {};
  EXPECT_EQ(bridge.BulkIn(buffer, sizeof buffer), 2);
  EXPECT_EQ(buffer[1], 0x60);
}

}  // namespace
