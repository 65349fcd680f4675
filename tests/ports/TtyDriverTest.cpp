#include "link/TtyDriver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/Uart.h"
#include "tests/ports/ReportRecorder.h"

namespace {

// A pseudo-terminal with a tiny peer on its master side: every byte the host sends comes
// back plus one.
class PtyPeer {
 public:
  PtyPeer() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    // The host opens the device by its path; the slave descriptor kept here only holds
    // the terminal open between host sessions.
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  // The peer's view of the speed the host set.
  speed_t HostSpeed() const {
    termios tio{};
    ::tcgetattr(slave_, &tio);
    return ::cfgetospeed(&tio);
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Hangup() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseMaster();
  }
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Run() {
    uint8_t buf[256];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0 || !echo_) continue;
      for (ssize_t i = 0; i < n; ++i) ++buf[i];
      if (::write(master_, buf, static_cast<size_t>(n)) != n) return;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> echo_{true};
};

class TtyDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(peer_.Path().empty()); }
  void TearDown() override { FtSetDriver(nullptr); }
  ReportRecorder recorder_;  // captures the diagnostics
  PtyPeer peer_;
};

TEST_F(TtyDriverTest, ExchangesBytesAtTheLinkSpeeds) {
  TtyDriver driver({"/nonexistent/ttyX", peer_.Path()}, false);
  FtSetDriver(&driver);
  unsigned count = 0;
  ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(driver.DescribeCable(1), peer_.Path());

  FtHandle h = nullptr;
  EXPECT_EQ(UART_Open(0, 115200, &h), 1);  // a path that does not exist
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(recorder_.DiagOutText().find("tty /nonexistent/ttyX: cannot open ("), std::string::npos);
  ASSERT_EQ(UART_Open(1, 38400, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(peer_.HostSpeed(), static_cast<speed_t>(B38400));

  FtHandle second = nullptr;
  EXPECT_EQ(driver.Open(1, &second), FT_DEVICE_NOT_OPENED);  // one user per device
  EXPECT_NE(recorder_.DiagOutText().find("tty " + peer_.Path() + ": in use by another program"), std::string::npos);

  const std::pair<unsigned, speed_t> speeds[] = {{115200, B115200}, {1000000, B1000000}, {38400, B38400}};
  for (const auto& [rate, constant] : speeds) {
    ASSERT_EQ(UART_SetBaudRate(h, rate), 0);
    EXPECT_EQ(peer_.HostSpeed(), constant);
    const uint8_t out[3] = {0x10, 0x20, 0xFF};
    ASSERT_EQ(UART_Write(h, out, 3), 0);
    uint8_t in[3] = {};
    unsigned got = 0;
    ASSERT_EQ(UART_Read(h, 2000, 3, in, &got), 0);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(in[0], 0x11);
    EXPECT_EQ(in[1], 0x21);
    EXPECT_EQ(in[2], 0x00);
  }
  EXPECT_EQ(UART_SetBaudRate(h, 12345), 1);

  // Only part of a reply within the timeout: a short count and success.
  peer_.SetEcho(false);
  peer_.Send({0xA1, 0xA2});
  uint8_t in[4] = {};
  unsigned got = 99;
  ASSERT_EQ(UART_Read(h, 100, 4, in, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(in[1], 0xA2);

  // Purging the receive side drops what arrived unread.
  peer_.Send({1, 2, 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(UART_Flush(h), 0);
  ASSERT_EQ(UART_Read(h, 50, 1, in, &got), 0);
  EXPECT_EQ(got, 0u);

  EXPECT_EQ(UART_Close(h), 0);
  ASSERT_EQ(driver.Open(1, &second), FT_OK);  // free again once closed
  driver.Close(second);
}

TEST_F(TtyDriverTest, LineChangesWithAndWithoutModemLines) {
  {
    // A pseudo-terminal has no RTS/DTR: driving them fails and says what to do.
    TtyDriver driver({peer_.Path()}, true);
    FtSetDriver(&driver);
    FtHandle h = nullptr;
    ASSERT_EQ(driver.Open(0, &h), FT_OK);
    EXPECT_EQ(UART_EnterProgramMode(h), 1);
    EXPECT_NE(recorder_.DiagOutText().find("--no-reset-lines"), std::string::npos);
    driver.Close(h);
  }
  {
    TtyDriver driver({peer_.Path()}, false);
    FtSetDriver(&driver);
    for (int i = 0; i < 2; ++i) {
      FtHandle h = nullptr;
      ASSERT_EQ(UART_Open(0, 115200, &h), 0);
      EXPECT_EQ(UART_EnterProgramMode(h), 0);
      EXPECT_EQ(UART_LeaveProgramMode(h), 0);
      UART_Close(h);
    }
    const std::string out = recorder_.DiagOutText();
    const std::string note = "reset and program-mode lines not driven";
    const size_t first = out.find(note);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find(note, first + 1), std::string::npos);  // said once
  }
}

TEST_F(TtyDriverTest, PeerThatGoesAwayIsADriverError) {
  TtyDriver driver({peer_.Path()}, false);
  FtSetDriver(&driver);
  FtHandle h = nullptr;
  ASSERT_EQ(UART_Open(0, 115200, &h), 0);
  peer_.Hangup();
  uint8_t in[4];
  unsigned got = 0;
  EXPECT_EQ(UART_Read(h, 2000, 4, in, &got), 1);
  EXPECT_NE(recorder_.DiagOutText().find("tty " + peer_.Path() + ": the device went away ("), std::string::npos);
  UART_Close(h);
}

TEST(TtyDriverSpeeds, KnowsTheLinkSpeeds) {
  for (unsigned rate : {38400u, 115200u, 1000000u}) EXPECT_TRUE(vxplatform::SerialPort::SupportsRate(rate)) << rate;
  EXPECT_FALSE(vxplatform::SerialPort::SupportsRate(1000001));
}

}  // namespace
