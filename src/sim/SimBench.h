#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// The simulated bench: a process-wide set of simulated cables, each with zero or one
// simulated board, served to the link layer as a driver backend. It is a product
// feature (demo, operator training, tests without hardware).
namespace vxsim {

class SimBoard;  // a simulated chip behind a cable (SimBoard.h)
struct BenchState;

class Bench {
 public:
  static Bench& Instance();

  // The driver backend that serves this bench's cables; select it with FtSetDriver.
  FtDriver& Driver();

  // Adds a cable at the next device index and returns that index. A null board is a
  // cable with nothing connected.
  int AddCable(std::unique_ptr<SimBoard> board);
  // Adds a cable from a one-line board description ("vx7395", "vx7342",
  // "vx7355:mac=0011223344556677", "vx7342:fault=silent-after-40", "none", ...).
  // Returns the device index, or -1 with a message in *error.
  int AddCableFromDescription(const std::string& description, std::string* error);
  // Removes every cable (open handles to them fail from then on).
  void Clear();
  int CableCount() const;

  // Unplugging makes opening fail and reads and writes on an open handle fail.
  void Unplug(int deviceIndex);
  void Plug(int deviceIndex);

  // The cable's COM port number, like a real cable's.
  long ComPortNumber(int deviceIndex) const;
  bool Plugged(int deviceIndex) const;
  // The chip's own processing time (an erase, a blank check) that the bench has modelled
  // on this cable so far, with wire time on; for benchmarks.
  unsigned long ModelledChipMs(int deviceIndex) const;
  // The board behind a cable, for inspection; null for none. Valid until Clear().
  SimBoard* Board(int deviceIndex);

  // Wire time: bytes x 10 / baud in each direction plus a turnaround per reply.
  // Off by default so that tests stay fast.
  void SetWireTime(bool enabled, unsigned turnaroundMs = 1);

 private:
  Bench() = default;
  BenchState& State() const;
};

// The board descriptions that AddCableFromDescription accepts, for help texts.
std::string BoardDescriptionHelp();

}  // namespace vxsim
