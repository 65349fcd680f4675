#pragma once
// The few calls of the cable vendor's D2XX library that the D2XX backend makes, declared
// here from the library's published interface: ftd2xx.dll on Windows, libftd2xx.so on
// Linux, where the vendor ships the same calls. The library is loaded at run time, so
// that the program starts without it and says what to install when it is asked for.
//
// The published types are 32-bit on both platforms: FT_STATUS, DWORD and ULONG are
// uint32_t, LONG (the COM port number) int32_t; a handle is a pointer.
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#define VX_D2XX_CALL __stdcall
#else
#define VX_D2XX_CALL
#endif

namespace vxplatform {
class DynamicLibrary;
}

namespace d2xx {

using Status = uint32_t;
using Handle = void*;

// The status values this program tells apart; they are the same numbers as FtStatus.
constexpr Status kOk = 0;
constexpr Status kIoError = 4;

// FT_OpenEx: the argument is the cable's serial number.
constexpr uint32_t kOpenBySerialNumber = 1;
// FT_GetDeviceInfoDetail's ID: the USB vendor ID in the high 16 bits, the product ID in
// the low ones.
constexpr uint32_t kFtdiVendor = 0x0403;
// FT_GetDeviceInfoDetail flags: the cable is open (in this or another program).
constexpr uint32_t kFlagOpened = 1;
// FT_GetDeviceInfoDetail device types of the single-port bridges with CBUS bit-bang pins.
constexpr uint32_t kDevice232R = 5;
constexpr uint32_t kDevice232H = 8;
constexpr uint32_t kDeviceXSeries = 9;
// The field sizes of FT_GetDeviceInfoDetail (serial number, description), with the NUL.
constexpr size_t kSerialBytes = 16;
constexpr size_t kDescriptionBytes = 64;
// FT_SetDataCharacteristics: 8 data bits, one stop bit, no parity.
constexpr uint8_t kBits8 = 8;
constexpr uint8_t kStopBits1 = 0;
constexpr uint8_t kParityNone = 0;
// FT_SetFlowControl: none.
constexpr uint16_t kFlowNone = 0x0000;

// The library's file name on this platform, and whether it is the platform's USB cable
// library (on Windows, where libftdi1 has no driver to work with).
#ifdef _WIN32
constexpr const char* kLibraryName = "ftd2xx.dll";
constexpr bool kPlatformUsbLibrary = true;
#else
constexpr const char* kLibraryName = "libftd2xx.so";
constexpr bool kPlatformUsbLibrary = false;
#endif

extern "C" {
using CreateDeviceInfoListFn = Status(VX_D2XX_CALL*)(uint32_t* count);
using GetDeviceInfoDetailFn = Status(VX_D2XX_CALL*)(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                                    uint32_t* locationId, void* serialNumber, void* description,
                                                    Handle* handle);
using OpenFn = Status(VX_D2XX_CALL*)(int deviceIndex, Handle* handle);
using OpenExFn = Status(VX_D2XX_CALL*)(void* argument, uint32_t flags, Handle* handle);
using CloseFn = Status(VX_D2XX_CALL*)(Handle handle);
using ResetDeviceFn = Status(VX_D2XX_CALL*)(Handle handle);
using PurgeFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t mask);
using SetBitModeFn = Status(VX_D2XX_CALL*)(Handle handle, uint8_t mask, uint8_t mode);
using SetTimeoutsFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
using GetLatencyTimerFn = Status(VX_D2XX_CALL*)(Handle handle, uint8_t* timerMs);
using SetLatencyTimerFn = Status(VX_D2XX_CALL*)(Handle handle, uint8_t timerMs);
using SetUSBParametersFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t inTransferSize, uint32_t outTransferSize);
using SetBaudRateFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t baudRate);
using SetDataCharacteristicsFn = Status(VX_D2XX_CALL*)(Handle handle, uint8_t wordLength, uint8_t stopBits,
                                                       uint8_t parity);
using SetFlowControlFn = Status(VX_D2XX_CALL*)(Handle handle, uint16_t flowControl, uint8_t xon, uint8_t xoff);
using ReadFn = Status(VX_D2XX_CALL*)(Handle handle, void* buffer, uint32_t count, uint32_t* received);
using WriteFn = Status(VX_D2XX_CALL*)(Handle handle, void* buffer, uint32_t count, uint32_t* written);
using GetComPortNumberFn = Status(VX_D2XX_CALL*)(Handle handle, int32_t* comPortNumber);
using GetLibraryVersionFn = Status(VX_D2XX_CALL*)(uint32_t* version);
using ReadEEFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t wordOffset, uint16_t* value);
using WriteEEFn = Status(VX_D2XX_CALL*)(Handle handle, uint32_t wordOffset, uint16_t value);
using CyclePortFn = Status(VX_D2XX_CALL*)(Handle handle);
using SetVIDPIDFn = Status(VX_D2XX_CALL*)(uint32_t vendor, uint32_t product);
}

// The library's calls as this program uses them. Every one is required except
// getComPortNumber and cyclePort, which only the Windows library has, and setVIDPID, which
// only the Linux and macOS libraries have (null where the library lacks them).
struct Api {
  CreateDeviceInfoListFn createDeviceInfoList = nullptr;
  GetDeviceInfoDetailFn getDeviceInfoDetail = nullptr;
  OpenFn open = nullptr;
  OpenExFn openEx = nullptr;
  CloseFn close = nullptr;
  ResetDeviceFn resetDevice = nullptr;
  PurgeFn purge = nullptr;
  SetBitModeFn setBitMode = nullptr;
  SetTimeoutsFn setTimeouts = nullptr;
  GetLatencyTimerFn getLatencyTimer = nullptr;
  SetLatencyTimerFn setLatencyTimer = nullptr;
  SetUSBParametersFn setUSBParameters = nullptr;
  SetBaudRateFn setBaudRate = nullptr;
  SetDataCharacteristicsFn setDataCharacteristics = nullptr;
  SetFlowControlFn setFlowControl = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  GetComPortNumberFn getComPortNumber = nullptr;
  GetLibraryVersionFn getLibraryVersion = nullptr;
  ReadEEFn readEE = nullptr;    // FT_ReadEE: one EEPROM word
  WriteEEFn writeEE = nullptr;  // FT_WriteEE: one EEPROM word
  CyclePortFn cyclePort = nullptr;
  SetVIDPIDFn setVIDPID = nullptr;
};

// Finds the calls in a loaded library. False with the name of the first required call
// that the library lacks in *missing.
bool FindCalls(const vxplatform::DynamicLibrary& library, Api* api, std::string* missing);

}  // namespace d2xx
