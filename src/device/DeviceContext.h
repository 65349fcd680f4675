#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "link/FtDriver.h"

constexpr size_t FP_STATUS_TEXT_SIZE = 1024;
constexpr uint32_t FP_MAX_IMAGE_SIZE = 0x80000;  // 524 288 bytes
constexpr uint32_t FP_IMAGE_SPARE_BYTES = 512;
constexpr uint32_t FP_IMAGE_FLAG_RAW = 0x1;

// One entry of a port's flash device list.
struct FlashDevice {
  const char* pszName = nullptr;
  uint32_t iSize = 0;
  uint8_t bManufacturerId = 0;
  uint8_t bDeviceId = 0;
  uint8_t bPreSelect = 0;
};

// Everything about one port: its link, the loaded image, what was learned about the
// connected chip and the last programmer status. One per port, held by its worker for
// the whole life of the program and not cleared between jobs. Used by one thread at a
// time: the window thread while the worker is idle, the worker thread during a job.
struct DeviceContext {
  int32_t iPort = 0;
  int32_t iLastPercent = 0;
  FtHandle hLink = nullptr;
  uint32_t iBaudRate = 0;

  std::FILE* iImageFile = nullptr;  // the image file while it is being read
  uint32_t iImageFileLength = 0;
  std::unique_ptr<uint8_t[]> pImageBuffer;  // file bytes followed by 512 zero bytes
  uint32_t iImageDeviceId = 0;
  uint32_t iTextAddress = 0;
  uint32_t iTextLength = 0;
  uint32_t iBssAddress = 0;
  uint32_t iBssLength = 0;
  uint32_t iEntryPoint = 0;
  const uint8_t* pImageData = nullptr;  // first byte for flash address 0
  uint32_t iImageDataLength = 0;
  const uint8_t* pTextData = nullptr;
  uint32_t iImageFlags = 0;

  uint32_t iChipId = 0;
  uint32_t iDeviceId = 0;
  const char* pszChipName = nullptr;
  uint32_t iFlashCount = 0;
  std::unique_ptr<FlashDevice[]> pFlashDevices;
  uint32_t iRamSize = 0;
  uint32_t iBootloaderVersion = 0;
  uint8_t abMacAddress[8] = {};
  int32_t iByteOrder = 0;  // 0 big-endian, 1 little-endian
  uint8_t bEepromAvailable = 0;
  int32_t iCodeProtection = 0;
  uint32_t iSelectedFlash = 0;
  const uint8_t* pExtensionImage = nullptr;
  uint32_t iExtensionImageLength = 0;
  uint32_t iExtensionEntry = 0;

  uint32_t iFlashSize = 0x90000;  // VX7395 flash size until its memory information is read
  uint8_t bFlashAccess = 0x0F;    // VX7395 flash access byte until it is read

  char szStatusText[FP_STATUS_TEXT_SIZE] = {};
  char szSystemErrorText[FP_STATUS_TEXT_SIZE] = {};

  DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;
};
