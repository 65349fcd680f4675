/*
 * Finds out which chip is on the link and fills the DeviceContext with its IDs, name, memory
 * sizes, MAC address, code protection and extension image. FP_ReadDeviceInfo runs the steps in
 * order; FP_IdentifyChip must come first, because the later steps choose their way by the class
 * taken from iChipId. Chips of the index sector classes describe their flash and RAM in sector 5;
 * for the others the device ID is read from memory and no flash is listed. FP_AddFlashDevice keeps
 * the list of flash devices, and FP_SelectFlash tells the bootloader which of them to use.
 */
#include <cstring>
#include <new>

#include "bootloader/BootloaderCommands.h"
#include "device/FpStatus.h"
#include "link/Uart.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FlashProgrammer.h"

namespace {

constexpr uint32_t kChipIdAddress = 0x100000FC;   // chip ID in memory, when request 0x32 fails
constexpr uint32_t kVersionAddressVx735x = 0x44;  // bootloader version of the VX735x class
constexpr uint32_t kVersionAddressVx734x = 0x62;  // ... of the VX734x and VX7345 classes
constexpr uint32_t kDeviceIdAddress = 4;          // device ID of the classes without an index sector
// Size codes count from zero in these units: RAM code 3 means (3 + 1) * 8192 = 32768 bytes, flash
// code 4 means (4 + 1) * 32768 = 0x28000 bytes.
constexpr uint32_t kRamSizeUnit = 8192;
constexpr uint32_t kFlashSizeUnit = 32768;

// One 32-bit unit of the target's memory in host order.
int ReadWord(DeviceContext* context, uint32_t address, uint32_t* value) {
  uint8_t bytes[4];
  const int status = eBL_MemRead(context, address, 4, 4, bytes);
  if (status == FP_OK) std::memcpy(value, bytes, 4);
  return status;
}

// The units of an index sector entry (or of a part of one) in host order. *refused (when
// given) tells a read the chip refused from one whose reply was lost or damaged on the way.
int ReadUnits(DeviceContext* context, uint32_t address, uint32_t* units, uint32_t count, bool* refused = nullptr) {
  // Room for four units, the largest count the callers pass; a longer read needs a larger buffer.
  uint8_t bytes[16];
  const int status = eBL_MemReadOrRefusal(context, address, count * 4, 4, bytes, refused);
  if (status == FP_OK) std::memcpy(units, bytes, count * 4);
  return status;
}

// The majority value of an index sector entry's three copies.
int ReadIndexEntry(DeviceContext* context, uint32_t sector, uint32_t entry, uint32_t* value, bool* refused = nullptr) {
  // Four units are read, but only the first three are copies that take part in the vote. On a
  // failed read *value stays as it was.
  uint32_t units[4] = {};
  const int status = ReadUnits(context, FP_IndexSectorAddress(sector, entry), units, 4, refused);
  if (status == FP_OK) *value = FP_Majority(units[0], units[1], units[2]);
  return status;
}

// Chooses by the low 22 bits of the chip ID first, then by higher ID bits or the flash size where
// several chips share them. The flash size comes from the first listed device and is 0 when none
// is listed.
const char* ChipName(const DeviceContext* context) {
  const uint32_t id = context->iChipId;
  const uint32_t flashSize = context->iFlashCount > 0 ? context->pFlashDevices[0].iSize : 0;
  switch (id & 0x3FFFFF) {
    case 0x4686:
      // The wider mask brings back the bits that tell the variants apart: 0x1004686 and 0x404686
      // both reach this case as 0x4686. The top four bits are still ignored.
      switch (id & 0x0FFFFFFF) {
        case 0x4686:
        case 0x404686:
        case 0x804686:
          return "VX7322-003";
        case 0xC04686:
          return "VX7322-K03";
        case 0x1004686:
          return "VX7322-W03";
        default:
          // Other than the "Unknown" cases, this leaves pszChipName null although FP_IdentifyChip
          // succeeds, so readers of the name must allow for null.
          return nullptr;
      }
    case 0x5686:
    case 0x25686:
      return "VX7323";
    case 0x45686:
      return "VX7323-K03";
    case 0x8686:
      switch (flashSize) {
        case 0x10000:
          return "VX7346";
        case 0x28000:
          return "VX7347";
        case 0x40000:
          return "VX7342";
        default:
          return "VX734x";
      }
    case 0xA686:
      // The whole ID counts here, the top four bits included: 0x0000A686 and 0x1000A686 differ
      // only there, and only the second is named by its flash size.
      switch (id) {
        case 0x0000A686:
          return "VX7353_T";
        case 0x0040A686:
          return "VX7353_QB";
        case 0x0080A686:
          return "VX7353_QA";
        case 0x1000A686:
          switch (flashSize) {
            case 0x28000:
              return "VX7357";
            case 0x40000:
              return "VX7352";
            case 0x80000:
              return "VX7355";
            default:
              return "VX735x";
          }
        default:
          return "Unknown";
      }
    case 0xB686:
      return "VX7345";
    default:
      return "Unknown";
  }
}

}  // namespace

// A failed MAC or configuration read is noted and the sequence goes on; a failure in any other
// step ends it. The flash is selected last, once the chip is identified and its device listed.
int FP_ReadDeviceInfo(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  int status = UART_Flush(context->hLink);
  if (status != 0) return FP_SetStatus(context, status, "flushing UART");
  status = FP_IdentifyChip(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "reading chip ID");
  status = FP_ReadFlashId(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "reading flash ID");
  status = FP_ReadMac(context);
  if (status != FP_OK) FP_SetStatus(context, status, "reading MAC address");
  // A MAC address that was read but is blank counts as not read.
  context->bMacRead = status == FP_OK && !FP_MacIsBlank(context->abMacAddress);
  // When the index sector cannot be read, this fails before it touches iCodeProtection, so the
  // FP_PROTECTION_ON that FP_IdentifyChip set for a protected chip stands.
  status = FP_ReadConfiguration(context);
  if (status != FP_OK) FP_SetStatus(context, status, "reading device configuration");
  status = FP_GetEepromAvailability(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "getting EEPROM availability");
  status = FP_GetExtensionDetails(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash Programmer Extension details");
  return FP_SelectFlash(context, 0);
}

int FP_IdentifyChip(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  context->iChipId = 0;
  context->iDeviceId = 0;
  context->pszChipName = nullptr;
  // FP_AddFlashDevice appends, so without this reset a second identification would leave the
  // previous chip's flash at index 0, which ChipName and FP_ReadDeviceInfo use.
  context->pFlashDevices.reset();
  context->iFlashCount = 0;
  context->iRamSize = 0;
  context->iBootloaderVersion = 0;
  std::memset(context->abMacAddress, 0, sizeof context->abMacAddress);
  context->iByteOrder = 0;
  context->bEepromAvailable = 0;

  if (eBL_ChipIdRead(context, &context->iChipId, &context->iBootloaderVersion) != FP_OK) {
    // Zero marks the version as still to be found. Its address depends on the chip class, which is
    // known only after the ID has been read from memory.
    context->iBootloaderVersion = 0;
    if (ReadWord(context, kChipIdAddress, &context->iChipId) != FP_OK) return FP_FAILED;
  }

  const uint32_t chipClass = FP_ChipClass(context->iChipId);
  if (FP_IsIndexSectorClass(chipClass)) {
    if (context->iBootloaderVersion == 0) {
      uint32_t versionAddress = kVersionAddressVx734x;
      if (chipClass == FP_CLASS_VX735X) {
        context->iByteOrder = 1;
        versionAddress = kVersionAddressVx735x;
      }
      if (ReadWord(context, versionAddress, &context->iBootloaderVersion) != FP_OK) return FP_FAILED;
    }
    uint32_t flashCode = 0;
    uint32_t ramCode = 0;
    uint32_t sizes = 0;
    bool refused = false;
    const int sizesStatus = ReadIndexEntry(context, 5, 0, &sizes, &refused);
    if (sizesStatus != FP_OK && !refused) {
      // A reply lost, cut or damaged on the line says nothing about the chip: taking it
      // for a protected one would skip the check of the image against the device ID.
      return FP_LINK_FAILURE;
    }
    if (sizesStatus != FP_OK) {
      // A chip that refuses to show its index sector is protected: assume the largest flash.
      context->iCodeProtection = FP_PROTECTION_ON;
      context->iJobSkipped |= FP_JOB_SIZE_ASSUMED;
      // These are the highest codes the fields can hold, three bits for the VX734x class and four
      // for the rest: (7 + 1) * 32768 = 0x40000 and (15 + 1) * 32768 = 0x80000 bytes. Where
      // ChipName goes by flash size, the name rests on this assumption too.
      flashCode = chipClass == FP_CLASS_VX734X ? 7 : 15;
      ramCode = 3;
    } else {
      // The RAM code is in bits 4 and 5, the flash code in the bits below: a value of 0x34 means
      // RAM code 3 and flash code 4.
      ramCode = (sizes >> 4) & 3;
      flashCode = chipClass == FP_CLASS_VX734X ? sizes & 7 : sizes & 0xF;
    }
    // Flash code from bit 24, RAM code from bit 16, and bits 12 to 21 of the chip ID at the
    // bottom: chip ID 0x1000A686 with flash code 7 and RAM code 3 gives 0x0703000A.
    context->iDeviceId = flashCode << 24 | ramCode << 16 | ((context->iChipId >> 12) & 0x3FF);
    context->iRamSize = (ramCode + 1) * kRamSizeUnit;
    const int status = FP_AddFlashDevice(context, FP_INTERNAL_FLASH_NAME, (flashCode + 1) * kFlashSizeUnit,
                                         FP_INTERNAL_FLASH_MANUFACTURER, FP_INTERNAL_FLASH_DEVICE, 0);
    if (status != FP_OK) return status;
  } else {
    // On this path iRamSize stays 0 and no flash is listed, which FP_ReadFlashId then reports as
    // FP_FLASH_NOT_SELECTED.
    if (ReadWord(context, kDeviceIdAddress, &context->iDeviceId) != FP_OK) return FP_FAILED;
  }
  // The name has to wait until the flash is listed, since some chips differ only in flash size.
  context->pszChipName = ChipName(context);
  return FP_OK;
}

int FP_ReadFlashId(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  // The bootloader cannot discover a flash device; only the classes whose index sector
  // described the internal flash have one listed.
  if (FP_IsIndexSectorClass(FP_ChipClass(context->iChipId))) return FP_OK;
  return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "discovering flash device");
}

int FP_ReadMac(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  const uint32_t chipClass = FP_ChipClass(context->iChipId);
  const uint32_t revision = context->iChipId & FP_CHIP_REVISION_MASK;
  switch (chipClass) {
    case FP_CLASS_VX7322:
      // The condition covers both comparisons: these two revisions are read at 0x10, the other
      // VX7322 chips at 0x30.
      return eBL_FlashBlockRead(context, revision == 0xC00000 || revision == 0x1000000 ? 0x10 : 0x30, 8,
                                context->abMacAddress);
    case FP_CLASS_VX7323:
    case FP_CLASS_VX7323_2:
    case FP_CLASS_VX7323_K03:
      return eBL_FlashBlockRead(context, 0x10, 8, context->abMacAddress);
    default:
      break;
  }
  if (!FP_IsIndexSectorClass(chipClass)) return FP_FAILED;
  // ReadUnits writes nothing on failure, so after a failed read the zeros remain: they do not look
  // like an erased entry, entry 8 is not tried, and the address becomes all zeros.
  uint32_t units[2] = {};
  int status = ReadUnits(context, FP_IndexSectorAddress(5, 7), units, 2);
  // All ones means that entry 7 was never written; entry 8 then supplies the address, and its
  // status replaces the first one.
  if (units[0] == 0xFFFFFFFF && units[1] == 0xFFFFFFFF)
    status = ReadUnits(context, FP_IndexSectorAddress(5, 8), units, 2);
  // Each unit is unpacked from its most significant byte down: 0x01020304 in units[0] becomes the
  // bytes 1, 2, 3, 4, and units[1] fills bytes 4 to 7.
  for (int i = 0; i < 8; ++i) context->abMacAddress[i] = static_cast<uint8_t>(units[i / 4] >> (8 * (3 - i % 4)));
  return status;
}

int FP_ReadConfiguration(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  if (!FP_IsIndexSectorClass(FP_ChipClass(context->iChipId))) return FP_SetStatus(context, FP_CHIP_UNSUPPORTED, "");
  uint32_t value = 0;
  if (ReadIndexEntry(context, 4, 0, &value) != FP_OK)
    return FP_SetStatus(context, FP_FAILED, "reading configuration from flash index sector");
  if (ReadIndexEntry(context, 5, 1, &value) != FP_OK)
    return FP_SetStatus(context, FP_FAILED, "reading configuration from flash index sector");
  // Bits 4 and 5 hold the protection setting: 0x10 gives 1, on; 0x30 gives 3, off, as does an
  // erased entry of all ones; 0 and 2 count as other.
  switch ((value >> 4) & 3) {
    case 1:
      context->iCodeProtection = FP_PROTECTION_ON;
      break;
    case 3:
      context->iCodeProtection = FP_PROTECTION_OFF;
      break;
    default:
      context->iCodeProtection = FP_PROTECTION_OTHER;
      break;
  }
  return FP_SetStatus(context, FP_OK, "");
}

int FP_GetEepromAvailability(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  // Decided by the chip class alone; nothing is asked of the chip.
  context->bEepromAvailable = FP_IsIndexSectorClass(FP_ChipClass(context->iChipId)) ? 1 : 0;
  return FP_SetStatus(context, FP_OK, "");
}

int FP_GetExtensionDetails(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  const uint32_t chipClass = FP_ChipClass(context->iChipId);
  const uint8_t* image = nullptr;
  uint32_t length = 0;
  // A class without an extension image is not an error: the three fields keep their values and the
  // result is still FP_OK.
  if (FP_CurrentExtensionImage(chipClass, &image, &length)) {
    context->pExtensionImage = image;
    context->iExtensionImageLength = length;
    // The result is used without a null check, so each class that has an image must also have an
    // extension info entry.
    context->iExtensionEntry = FP_ExtensionInfoForClass(chipClass)->iReentryAddress;
  }
  return FP_SetStatus(context, FP_OK, "");
}

int FP_AddFlashDevice(DeviceContext* context, const char* name, uint32_t size, uint8_t manufacturerId, uint8_t deviceId,
                      uint8_t preSelect) {
  if (!context || !name) return FP_NULL_ARGUMENT;
  // The longer list is built beside the old one, so a failed allocation leaves the context's list
  // and count unchanged. The nothrow form turns that failure into a status instead of an
  // exception.
  std::unique_ptr<FlashDevice[]> grown(new (std::nothrow) FlashDevice[context->iFlashCount + 1]);
  if (!grown) return FP_SetStatus(context, FP_NO_MEMORY, "");
  for (uint32_t i = 0; i < context->iFlashCount; ++i) grown[i] = context->pFlashDevices[i];
  FlashDevice& added = grown[context->iFlashCount];
  added.pszName = name;
  added.iSize = size;
  added.bManufacturerId = manufacturerId;
  added.bDeviceId = deviceId;
  added.bPreSelect = preSelect;
  // This frees the old array, so pointers and references to earlier entries are invalid from here
  // on.
  context->pFlashDevices = std::move(grown);
  ++context->iFlashCount;
  return FP_OK;
}

int FP_SelectFlash(DeviceContext* context, uint32_t index) {
  if (!context) return FP_NULL_ARGUMENT;
  if (index >= context->iFlashCount || !context->pFlashDevices) return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "");
  const FlashDevice& device = context->pFlashDevices[index];
  int status = eBL_FlashTypeSelect(context, device.bManufacturerId, device.bDeviceId, device.bPreSelect);
  if (status != FP_OK) return FP_SetStatus(context, status, "selecting flash type");
  // Only a device other than the internal flash gets its status register written; both IDs must
  // match for it to count as internal.
  if (device.bManufacturerId != FP_INTERNAL_FLASH_MANUFACTURER || device.bDeviceId != FP_INTERNAL_FLASH_DEVICE) {
    status = eBL_FlashStatusWrite(context, 0);
    if (status != FP_OK) return FP_SetStatus(context, status, "writing to flash status register");
  }
  // Recorded only after the commands have succeeded, so a failed selection keeps the previous
  // index.
  context->iSelectedFlash = index;
  return FP_SetStatus(context, FP_OK, "");
}
