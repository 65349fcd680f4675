/*
 * Opens a pseudo-terminal pair and runs a thread that polls the master end, passes what it reads
 * to the board and writes the replies back. A host opens the slave end by its path. Destruction
 * joins the thread before closing either end.
 */
#pragma once
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/Vx7395Board.h"

// A VX7395 board behind a pseudo-terminal, already in its ROM loader (reset by hand): the
// peer feeds the host's bytes to the simulated chip at the speed the host has set.
class PtyBoard {
 public:
  explicit PtyBoard(uint64_t mac = 0x0011223344556677ull) : board_(vxsim::Vx7395Settings{mac, {}, 0x90000, 0x0F}) {
    char name[256] = {};
    // On failure the path stays empty and no thread starts; callers test the path.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    board_.SetLines(0xC0, 0x20);
    board_.SetLines(0xC4, 0x20);
    board_.SetLines(0xCC, 0x20);
    // Started after the line changes, since the thread then uses board_ without a lock.
    thread_ = std::thread([this] { Serve(); });
  }
  ~PtyBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  std::vector<uint8_t> Flash() const { return board_.Flash(); }

 private:
  unsigned HostBaud() const {
    termios tio{};
    ::tcgetattr(slave_, &tio);
    // A speed not listed, such as B9600, reaches the board as 0.
    switch (::cfgetospeed(&tio)) {
      case B38400:
        return 38400;
      case B115200:
        return 115200;
      case B1000000:
        return 1000000;
      default:
        return 0;
    }
  }
  void Serve() {
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 10 ms limit lets an idle loop notice stop_, so the destructor's join can return.
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      vxsim::BoardOutput out;
      board_.ReceiveFromHost(buf, static_cast<size_t>(n), HostBaud(), &out);
      for (const auto& chunk : out.replies)
        if (::write(master_, chunk.bytes.data(), chunk.bytes.size()) < 0) return;
    }
  }

  vxsim::Vx7395Board board_;
  int master_ = -1;
  // Kept open so HostBaud can read the host's speed from it.
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};
