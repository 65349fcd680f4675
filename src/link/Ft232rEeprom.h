#pragma once
// The FT232R's internal EEPROM as the programmer reads and changes it: 64 little-endian
// words, the functions of the CBUS pins in word 0x0A (CBUS0 to CBUS3, one nibble each,
// CBUS0 in the lowest) and the low nibble of word 0x0B (CBUS4), and a checksum in the
// last word. The bridge loads the CBUS functions when it powers up.
//
// A programming cable needs CBUS2 (target reset) and CBUS3 (program mode) as I/O pins
// for the CBUS bit-bang mode; a new cable has them as TXDEN and PWREN#. Preparing a cable
// changes the CBUS word and the checksum and nothing else, so that its IDs, strings,
// serial number and power settings stay as they were.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ft232r {

constexpr size_t kWords = 64;
constexpr unsigned kCbusWord = 0x0A;      // CBUS0..CBUS3
constexpr unsigned kCbus4Word = 0x0B;     // CBUS4 in the low nibble
constexpr unsigned kChecksumWord = 0x3F;  // the last word

using Eeprom = std::array<uint16_t, kWords>;

// The CBUS functions, as the chip numbers them.
enum CbusFunction : uint8_t {
  kTxden = 0x0,
  kPwren = 0x1,
  kRxLed = 0x2,
  kTxLed = 0x3,
  kTxRxLed = 0x4,
  kSleep = 0x5,
  kClk48 = 0x6,
  kClk24 = 0x7,
  kClk12 = 0x8,
  kClk6 = 0x9,
  kIoMode = 0xA,
  kBitBangWr = 0xB,
  kBitBangRd = 0xC,
};

// The pins the programmer drives: CBUS2 resets the target, CBUS3 selects program mode.
constexpr int kResetPin = 2;
constexpr int kProgramModePin = 3;

// The checksum the chip expects in the last word: 0xAAAA, each of the other words XORed
// in and the sum rotated left by one bit.
uint16_t Checksum(const Eeprom& eeprom);
// Every word 0xFFFF: an EEPROM never written (or erased).
bool Blank(const Eeprom& eeprom);

enum class State {
  Prepared,        // CBUS2 and CBUS3 are I/O pins
  NeedsPreparing,  // the checksum is right and CBUS2 or CBUS3 is something else
  Blank,           // nothing to keep: the chip runs on its built-in defaults
  BadChecksum,     // the contents do not match their checksum: not to be touched
};
State Examine(const Eeprom& eeprom);

// The function of CBUS0 to CBUS4.
uint8_t CbusFunctionOf(const Eeprom& eeprom, int pin);
// "TXDEN", "I/O", ...; "unknown (0xN)" for a value the chip does not define.
std::string CbusFunctionName(uint8_t function);
// Which of CBUS0 to CBUS3 are I/O pins, as a mask in bits 0 to 3.
uint8_t CbusIoMask(const Eeprom& eeprom);

// The same contents with CBUS2 and CBUS3 as I/O pins and the checksum made right; every
// other word, and the other two pins of the CBUS word, as they were.
Eeprom Prepared(const Eeprom& eeprom);

// The contents as the chip stores them, low byte of each word first (128 bytes).
std::vector<uint8_t> Bytes(const Eeprom& eeprom);

// The words that differ between two contents, in ascending order.
std::vector<unsigned> ChangedWords(const Eeprom& before, const Eeprom& after);

// The operator's words for CBUS pins (bits 0 to 3 of mask) that a cable's EEPROM does
// not make I/O pins, with the way to prepare the cable: for an FT232R the command
// ("CBUS2 and CBUS3 of this cable are not I/O in its EEPROM: prepare it with
// 'vxprog setup-cables --cable X', ..."), for another bridge the vendor's tool.
// serial: the cable's serial number, empty when it has none.
std::string NotIoProblem(unsigned mask, const std::string& serial, bool isFt232r);

}  // namespace ft232r
