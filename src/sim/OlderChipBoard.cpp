/*
 * Turns a model name and a map of options into a configured OlderChip. The model's table row
 * supplies the chip ID and flash size, and the class bits of that ID decide further defaults and
 * which options are accepted. The options then overwrite single fields of the configuration, each
 * checked by a small parser that reports failure by returning false. Values that depend on several
 * options are settled after the loop, and only then is the chip constructed. The first bad name or
 * value ends the work with a null pointer and a message.
 */
#include "sim/OlderChipBoard.h"

#include <atomic>
#include <cstdlib>

#include "sim/OlderChip.h"

namespace vxsim {

namespace {

// Rows may share a chip ID: vx7342 and vx7346 both report 0x00008686 and differ here only in name,
// marking and flash size.
struct OlderModel {
  const char* name;     // as in a board description
  const char* marking;  // as printed on the chip
  uint32_t chipId;
  // The size is (code + 1) x 32 KiB, so code 7 means 256 KiB. The flashcode option can replace it.
  unsigned flashCode;
};

// Every older chip that a board description can name, with the chip ID its ROM reports
// (other revisions of a class through chipid=). The flash size codes of the
// VX734x and VX735x parts are those their names stand for; the VX7345 and the VX7353
// get the size their programmer extensions are built for.
constexpr OlderModel kModels[] = {
    {"vx7322", "VX7322-003", 0x10004686, 3},     {"vx7322-k03", "VX7322-K03", 0x10C04686, 3},
    {"vx7322-w03", "VX7322-W03", 0x11004686, 3}, {"vx7323", "VX7323", 0x00005686, 3},
    {"vx7323-k03", "VX7323-K03", 0x00845686, 3}, {"vx7342", "VX7342", 0x00008686, 7},
    {"vx7346", "VX7346", 0x00008686, 1},         {"vx7347", "VX7347", 0x00008686, 4},
    {"vx734x", "VX734x", 0x00008686, 3},         {"vx7345", "VX7345", 0x0000B686, 15},
    {"vx7352", "VX7352", 0x1000A686, 7},         {"vx7355", "VX7355", 0x1000A686, 15},
    {"vx7357", "VX7357", 0x1000A686, 4},         {"vx735x", "VX735x", 0x1000A686, 3},
    {"vx7353-t", "VX7353-T", 0x0000A686, 9},     {"vx7353-qb", "VX7353-QB", 0x0040A686, 9},
    {"vx7353-qa", "VX7353-QA", 0x0080A686, 9},
};

// Bit 25 is clear, so unless an option sets it the ROM does not erase the EEPROM itself.
constexpr uint32_t kDefaultBootloaderVersion = 0x00010000;

// Classes that belong to one family: a chipid= option may move between them only.
int Family(uint32_t chipClass) {
  // Expects an ID already masked with kOlderClassMask. For example 0x00845686 masks to 0x45000,
  // family 2, so a vx7323 accepts it as its chipid.
  switch (chipClass) {
    case kClassVX7322:
      return 1;
    case kClassVX7323:
    case kClassVX7323b:
    case kClassVX7323K:
      return 2;
    case kClassVX734x:
      return 3;
    case kClassVX7345:
      return 4;
    case kClassVX735x:
      return 5;
    // Each model in the table has a nonzero family, so an ID of an unknown class never matches
    // one.
    default:
      return 0;
  }
}

// Accepts an optional 0x prefix, which does not count towards maxDigits. On failure *value is left
// untouched. Callers pass at most 16 digits, which is what 64 bits can hold.
bool ParseHex(const std::string& text, unsigned maxDigits, uint64_t* value) {
  std::string digits = text;
  // The prefix is cut only when something follows it; a bare "0x" stays whole and fails at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > maxDigits) return false;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// Decimal only, from 0 to max inclusive; *value changes only on success.
bool ParseUnsigned(const std::string& text, unsigned max, unsigned* value) {
  // The digit test refuses signs and leading blanks, which strtoul would accept. Nine digits give
  // at most 999999999, so the conversion cannot overflow even where unsigned long has 32 bits.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v > max) return false;
  *value = static_cast<unsigned>(v);
  return true;
}

// A MAC is exactly 16 hex digits, most significant first; "none" leaves it unprogrammed.
bool ParseMac(const std::string& text, std::optional<uint64_t>* mac) {
  if (text == "none") {
    mac->reset();
    return true;
  }
  uint64_t v = 0;
  // ParseHex is content with fewer digits, so the length is checked here as well.
  if (text.size() != 16 || !ParseHex(text, 16, &v)) return false;
  *mac = v;
  return true;
}

// A distinct MAC for a board made without one.
uint64_t NextDefaultMac() {
  // Shared by all boards of the process, and atomic so that boards made on different threads still
  // draw different numbers.
  static std::atomic<uint32_t> counter{0};
  return 0x0015BC0000730000ull + counter.fetch_add(1);
}

// Lets a caller report and return in one statement; error may be null if the message is not
// wanted.
std::unique_ptr<SimBoard> Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return nullptr;
}

}  // namespace

std::unique_ptr<SimBoard> MakeOlderChipBoard(const std::string& model,
                                             const std::map<std::string, std::string>& options, std::string* error) {
  const OlderModel* found = nullptr;
  // The match is exact, including case. The pointer stays valid because the table has static
  // storage.
  for (const auto& m : kModels)
    if (model == m.name) found = &m;
  if (!found) return Fail(error, "unknown older chip model '" + model + "'");

  OlderChipConfig config;
  config.name = found->marking;
  config.chipId = found->chipId;
  // Taken from the model and not updated by chipid=. That is sound because such an ID must stay in
  // the same family, and the decisions below do not tell the classes of one family apart.
  const uint32_t chipClass = found->chipId & kOlderClassMask;
  const bool indexClass = chipClass == kClassVX734x || chipClass == kClassVX735x || chipClass == kClassVX7345;
  config.flashCode = found->flashCode;
  config.ramCode = 3;
  // The VX735x ROM answers the chip ID request with one word, so that the host learns
  // the chip's byte order before it reads memory; the other index-sector chips add
  // their version word; the oldest chips send one word.
  config.idReplyBytes = (chipClass == kClassVX734x || chipClass == kClassVX7345) ? 8 : 4;
  config.bootloaderVersion = kDefaultBootloaderVersion;
  // Draws a number even if a mac option replaces it below, so default MACs need not be
  // consecutive.
  config.mac = NextDefaultMac();
  bool deviceIdGiven = false;
  // Three states: -1 for not given, 0 for no, 1 for yes. With -1, bit 25 stays as the version word
  // has it.
  int eepromRom = -1;

  const std::string where = " for " + model;
  // A map yields its keys in sorted order, not as typed, so chipid and devid come before
  // flashcode, ramcode and stuck. Checks that combine options therefore wait until after the loop.
  for (const auto& [key, value] : options) {
    const std::string bad = "bad value '" + value + "' of option " + key + where;
    uint64_t hex = 0;
    if (key == "mac") {
      if (!ParseMac(value, &config.mac)) return Fail(error, bad + " (16 hex digits or none)");
    } else if (key == "mac2") {
      if (!indexClass) return Fail(error, "option mac2 applies to the VX734x, VX7345 and VX735x chips only");
      if (!ParseMac(value, &config.mac2)) return Fail(error, bad + " (16 hex digits or none)");
    } else if (key == "protect") {
      if (!indexClass) return Fail(error, "option protect applies to the VX734x, VX7345 and VX735x chips only");
      if (value == "off")
        config.protection = OlderProtection::Off;
      else if (value == "on")
        config.protection = OlderProtection::On;
      else if (value == "full")
        config.protection = OlderProtection::Full;
      else if (value == "other")
        config.protection = OlderProtection::Other;
      else
        return Fail(error, bad + " (on, off, full or other)");
    } else if (key == "eeprom-rom") {
      if (value != "yes" && value != "no") return Fail(error, bad + " (yes or no)");
      eepromRom = value == "yes";
    } else if (key == "idreply") {
      if (value == "4")
        config.idReplyBytes = 4;
      else if (value == "8")
        config.idReplyBytes = 8;
      else if (value == "none")
        config.idReplyBytes = 0;
      else
        return Fail(error, bad + " (4, 8 or none)");
    } else if (key == "blversion") {
      if (!ParseHex(value, 8, &hex)) return Fail(error, bad + " (up to 8 hex digits)");
      config.bootloaderVersion = static_cast<uint32_t>(hex);
    } else if (key == "chipid") {
      if (!ParseHex(value, 8, &hex)) return Fail(error, bad + " (up to 8 hex digits)");
      // Compares families, not classes, so a VX7323 model may take the ID of any of the three
      // VX7323 classes.
      if (Family(static_cast<uint32_t>(hex) & kOlderClassMask) != Family(chipClass))
        return Fail(error, "chip ID " + value + " is not of the class of " + model);
      config.chipId = static_cast<uint32_t>(hex);
    } else if (key == "devid") {
      if (!ParseHex(value, 8, &hex)) return Fail(error, bad + " (up to 8 hex digits)");
      config.deviceIdWord = static_cast<uint32_t>(hex);
      deviceIdGiven = true;
    } else if (key == "flashcode") {
      // The limit follows the model's class: 7 allows up to 256 KiB, 15 up to 512 KiB.
      const unsigned max = chipClass == kClassVX734x ? 7 : 15;
      if (!ParseUnsigned(value, max, &config.flashCode))
        return Fail(error, bad + " (0 to " + std::to_string(max) + ")");
    } else if (key == "ramcode") {
      if (!ParseUnsigned(value, 3, &config.ramCode)) return Fail(error, bad + " (0 to 3)");
    } else if (key == "flash") {
      if (value != "old" && value != "erased") return Fail(error, bad + " (old or erased)");
      config.oldFirmware = value == "old";
    } else if (key == "stuck") {
      // Only the syntax is checked here; the range depends on the final flash size.
      if (!ParseHex(value, 8, &hex)) return Fail(error, bad + " (a flash address in hex)");
      config.stuckByte = static_cast<uint32_t>(hex);
    } else if (key == "erase-ms") {
      if (!ParseUnsigned(value, 60000, &config.eraseMs)) return Fail(error, bad + " (0 to 60000)");
    } else if (key == "extension") {
      if (!indexClass) return Fail(error, "option extension applies to the VX734x, VX7345 and VX735x chips only");
      OlderProgramImage image;
      std::string why;
      // The loader's own message is passed on in place of the usual bad value text.
      if (!LoadOlderProgramImage(value, &image, &why)) return Fail(error, why);
      // A key occurs once in the map, so at most one image is added. Without one the list stays
      // empty, which selects the class's layout.
      config.extensions.push_back(std::move(image));
    } else {
      return Fail(error, "unknown option '" + key + "'" + where);
    }
  }
  // Applied after the loop so that eeprom-rom overrides bit 25 of a blversion value and leaves its
  // other bits alone.
  if (eepromRom == 1) config.bootloaderVersion |= 0x02000000;
  if (eepromRom == 0) config.bootloaderVersion &= ~0x02000000u;
  // Built from the final codes and chip ID, so the word agrees with flashcode, ramcode and chipid.
  // A plain vx7342 has flash code 7, RAM code 3 and class bits 8, giving 0x07030008. A given devid
  // is kept even if it contradicts them.
  if (!deviceIdGiven)
    config.deviceIdWord = config.flashCode << 24 | config.ramCode << 16 | ((config.chipId >> 12) & 0x3FF);
  // With flash code 3 the flash has 0x20000 bytes, so 0x1FFFF is the last address accepted.
  if (config.stuckByte && *config.stuckByte >= (config.flashCode + 1) * 32768)
    return Fail(error, "option stuck lies outside the flash" + where);
  return std::make_unique<OlderChip>(std::move(config));
}

// Names, ranges and defaults are written out by hand here, so a change to the model table, the
// option loop or the defaults needs the same change in this text.
std::string OlderChipBoardHelp() {
  return "  vx7342, vx7346, vx7347, vx734x, vx7345, vx7352, vx7355, vx7357, vx735x,\n"
         "  vx7353-t, vx7353-qb, vx7353-qa[:options]\n"
         "                            the older chips (ROM serial bootloader, programmer extension)\n"
         "  vx7322, vx7322-k03, vx7322-w03, vx7323, vx7323-k03[:options]\n"
         "                            the oldest chips: identified, but not programmable\n"
         "    mac=<16 hex digits>|none  MAC address, most significant byte first (default: one per cable)\n"
         "    mac2=<16 hex digits>|none second MAC, used when the first is none (default none)\n"
         "    protect=off|on|full|other code protection: on refuses read-back of flash and RAM,\n"
         "                            full hides the flash index sector too, other is neither on nor off\n"
         "    eeprom-rom=yes|no         the ROM erases the EEPROM itself (bit 25 of its version word;\n"
         "                            default no: the host must load the programmer extension)\n"
         "    idreply=4|8|none          chip ID reply of one or two words, or the request not offered\n"
         "                            (default 8 for VX734x and VX7345, 4 for the others)\n"
         "    blversion=<hex>           ROM version word, the second chip ID word (default 00010000)\n"
         "    chipid=<hex>              another chip ID of the model's class (a revision)\n"
         "    devid=<hex>               the word at address 4\n"
         "    flashcode=<n>             flash size (n + 1) x 32 KiB (VX734x 0-7, others 0-15)\n"
         "    ramcode=<n>               RAM size (n + 1) x 8 KiB, 0-3 (default 3)\n"
         "    flash=old|erased          flash starts with an earlier firmware (default) or erased\n"
         "    stuck=<hex address>       a flash byte that erases to 0xFE\n"
         "    erase-ms=<n>              time a flash erase takes when wire time is on (default 300)\n"
         "    extension=<file.bin>      the programmer extension this chip runs (default: any program\n"
         "                            with the class's extension layout)\n";
}

}  // namespace vxsim
