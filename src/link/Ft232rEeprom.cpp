/*
 * Works on a 64-word copy of an FT232R's EEPROM without touching a cable or keeping state. Examine
 * judges the contents by their checksum and CBUS pins, Prepared builds the corrected copy, and
 * ChangedWords compares two copies. NotIoProblem words the message for pins that CbusIoMask leaves
 * out.
 */
#include "link/Ft232rEeprom.h"

#include <cstdio>

namespace ft232r {

uint16_t Checksum(const Eeprom& eeprom) {
  uint16_t sum = 0xAAAA;
  for (size_t i = 0; i < kChecksumWord; ++i) {
    sum = static_cast<uint16_t>(sum ^ eeprom[i]);
    // The cast drops bit 16 and the right shift brings it back as bit 0: a first word of 0x0000
    // turns 0xAAAA into 0x5555.
    sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
  }
  return sum;
}

bool Blank(const Eeprom& eeprom) {
  for (uint16_t word : eeprom)
    if (word != 0xFFFF) return false;
  return true;
}

State Examine(const Eeprom& eeprom) {
  // Comes before the checksum test, which a blank EEPROM fails: words of 0xFFFF keep the sum at
  // 0xAAAA, not 0xFFFF.
  if (Blank(eeprom)) return State::Blank;
  if (Checksum(eeprom) != eeprom[kChecksumWord]) return State::BadChecksum;
  const uint8_t io = CbusIoMask(eeprom);
  const uint8_t needed = 1u << kResetPin | 1u << kProgramModePin;
  return (io & needed) == needed ? State::Prepared : State::NeedsPreparing;
}

uint8_t CbusFunctionOf(const Eeprom& eeprom, int pin) {
  // 0xFF lies outside a nibble's range, so it matches no CBUS function.
  if (pin < 0 || pin > 4) return 0xFF;
  if (pin == 4) return static_cast<uint8_t>(eeprom[kCbus4Word] & 0x0F);
  return static_cast<uint8_t>(eeprom[kCbusWord] >> (4 * pin) & 0x0F);
}

std::string CbusFunctionName(uint8_t function) {
  static const char* const kNames[] = {"TXDEN", "PWREN#", "RXLED#", "TXLED#", "TX&RXLED#",   "SLEEP#",     "CLK48",
                                       "CLK24", "CLK12",  "CLK6",   "I/O",    "BITBANG_WR#", "BITBANG_RD#"};
  if (function < sizeof kNames / sizeof kNames[0]) return kNames[function];
  char text[24];
  std::snprintf(text, sizeof text, "unknown (0x%X)", function);
  return text;
}

uint8_t CbusIoMask(const Eeprom& eeprom) {
  uint8_t mask = 0;
  for (int pin = 0; pin < 4; ++pin)
    if (CbusFunctionOf(eeprom, pin) == kIoMode) mask |= static_cast<uint8_t>(1u << pin);
  return mask;
}

Eeprom Prepared(const Eeprom& eeprom) {
  Eeprom changed = eeprom;
  uint16_t word = changed[kCbusWord];
  // Clears each pin's nibble before setting it: 0x1023 becomes 0xAA23, with CBUS0 and CBUS1 kept.
  for (int pin : {kResetPin, kProgramModePin})
    word = static_cast<uint16_t>((word & ~(0xFu << (4 * pin))) | static_cast<unsigned>(kIoMode) << (4 * pin));
  changed[kCbusWord] = word;
  // Must follow the CBUS word's change, since the sum covers that word.
  changed[kChecksumWord] = Checksum(changed);
  return changed;
}

std::vector<uint8_t> Bytes(const Eeprom& eeprom) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * kWords);
  for (uint16_t word : eeprom) {
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return bytes;
}

std::vector<unsigned> ChangedWords(const Eeprom& before, const Eeprom& after) {
  std::vector<unsigned> changed;
  for (unsigned i = 0; i < kWords; ++i)
    if (before[i] != after[i]) changed.push_back(i);
  return changed;
}

std::string NotIoProblem(unsigned mask, const std::string& serial, bool isFt232r) {
  std::string pins;
  for (int pin = 0; pin < 4; ++pin)
    if (mask & (1u << pin)) pins += (pins.empty() ? "CBUS" : " and CBUS") + std::to_string(pin);
  // Clearing the lowest set bit leaves something only when several pins are named: 0x0C & 0x0B is
  // 0x08.
  const bool several = (mask & (mask - 1)) != 0;
  const std::string start = pins + " of this cable " + (several ? "are" : "is") + " not I/O in its EEPROM: ";
  if (!isFt232r)
    return start + "make " + (several ? "them I/O pins" : "it an I/O pin") + " with the cable vendor's EEPROM tool";
  return start + "prepare it with 'vxprog setup-cables" + (serial.empty() ? "" : " --cable " + serial) +
         "', then unplug it and plug it in again";
}

}  // namespace ft232r
