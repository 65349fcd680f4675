// A stand-in for the cable vendor's D2XX library, for tests: the same exported calls,
// with cables of the simulated bench behind them, as a station's cables would be behind
// the real library. Built as libftd2xx.so (Linux) and ftd2xx.dll (Windows); never
// installed or packaged.
//
// Configured from the environment when a program first calls it:
//   VXD2XX_BOARDS  the cables, separated by ';': a board description as vxprog --board
//                  takes it ("vx7395", "vx7342:fault=unplug-after-40", "none"), or "busy"
//                  for a cable that another program holds open. Serial numbers VXD00001,
//                  VXD00002, ... in that order. Default: one vx7395.
//   VXD2XX_FAST    "1": no modelled wire time.
//   VXD2XX_CBUS    "off": the CBUS pins do not reach the boards (a cable wired or prepared
//                  wrongly); the bit mode calls succeed and nothing moves.
//   VXD2XX_EEPROM  each cable's EEPROM when it has none yet: "factory" (the default: CBUS2
//                  TXDEN, CBUS3 PWREN#), "prepared" (CBUS2 and CBUS3 I/O), "damaged" (factory
//                  contents with a wrong checksum) or "ft-x" (the cables are FT-X bridges).
//   VXD2XX_EEPROM_DIR  a folder that keeps each cable's EEPROM (SERIAL.bin, 128 bytes) from
//                  one program to the next, as a cable keeps it; without it the EEPROM
//                  lives as long as the program.
// The EEPROM is read and written a word at a time (FT_ReadEE, FT_WriteEE; FT_EraseEE
// erases only an FT-X's, as the FT232R's internal EEPROM cannot be erased). As on the
// chip, the CBUS bit-bang mode moves only the pins that the EEPROM made I/O pins when the
// cable was powered: when the program first calls the library, and on FT_CyclePort.
// Like the vendor's Linux library, the Linux build has no FT_GetComPortNumber and no
// FT_CyclePort, and the Windows build no FT_SetVIDPID.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/Ft232rEeprom.h"
#include "link/FtDriver.h"
#include "sim/SimBench.h"

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace {

using Status = uint32_t;
using Handle = void*;

constexpr uint32_t kOpenBySerialNumber = 1;
constexpr uint32_t kFlagOpened = 1;
constexpr uint32_t kDevice232R = 5;
constexpr uint32_t kDeviceUnknown = 3;
constexpr uint32_t kDeviceXSeries = 9;
constexpr uint32_t kFt232rId = 0x04036001;
constexpr uint32_t kFtXId = 0x04036015;
constexpr uint32_t kVersion = 0x00010428;  // what the stand-in reports as its version

struct Cable {
  std::string serial;
  int benchIndex = -1;  // -1: held open by another program
  FtHandle open = nullptr;
  ft232r::Eeprom eeprom{};
  uint8_t cbusIoMask = 0;  // the CBUS pins that were I/O pins at power-up
};

struct StandIn {
  std::mutex mutex;
  std::vector<Cable> cables;
  std::vector<size_t> listed;  // the cables of the last FT_CreateDeviceInfoList
  bool cbusWired = true;
  bool ftX = false;
  std::string eepromDir;
};

// An FT232R's EEPROM as it leaves the factory (CBUS0 TXLED#, CBUS1 RXLED#, CBUS2 TXDEN,
// CBUS3 PWREN#, CBUS4 SLEEP#), with this serial number.
ft232r::Eeprom FactoryEeprom(const std::string& serial, uint16_t product) {
  uint8_t e[2 * ft232r::kWords] = {};
  e[0x02] = 0x03;
  e[0x03] = 0x04;
  e[0x04] = product & 0xFF;
  e[0x05] = product >> 8;
  e[0x07] = 0x06;
  e[0x08] = 0xA0;
  e[0x09] = 0x2D;
  e[0x0A] = 0x08;
  e[0x0D] = 0x02;
  size_t at = 0x18;
  const std::string strings[] = {"FTDI", "FT232R USB UART", serial};
  for (int i = 0; i < 3; ++i) {
    const size_t length = 2 + 2 * strings[i].size();
    if (at + length > sizeof e - 2) break;
    e[0x0E + 2 * i] = static_cast<uint8_t>(0x80 | at);
    e[0x0F + 2 * i] = static_cast<uint8_t>(length);
    e[at] = static_cast<uint8_t>(length);
    e[at + 1] = 0x03;
    for (size_t k = 0; k < strings[i].size(); ++k) e[at + 2 + 2 * k] = static_cast<uint8_t>(strings[i][k]);
    at += length;
  }
  e[0x14] = ft232r::kTxLed | ft232r::kRxLed << 4;
  e[0x15] = ft232r::kTxden | ft232r::kPwren << 4;
  e[0x16] = ft232r::kSleep;
  ft232r::Eeprom eeprom{};
  for (size_t i = 0; i < ft232r::kWords; ++i) eeprom[i] = static_cast<uint16_t>(e[2 * i] | e[2 * i + 1] << 8);
  eeprom[ft232r::kChecksumWord] = ft232r::Checksum(eeprom);
  return eeprom;
}

std::string EepromFile(const StandIn& s, const Cable& cable) { return s.eepromDir + "/" + cable.serial + ".bin"; }

// The cable's EEPROM from its file, or made as asked (and then kept in the file).
void LoadEeprom(StandIn& s, Cable& cable, const std::string& kind) {
  if (!s.eepromDir.empty()) {
    std::ifstream in(EepromFile(s, cable), std::ios::binary);
    uint8_t bytes[2 * ft232r::kWords];
    if (in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
      for (size_t i = 0; i < ft232r::kWords; ++i)
        cable.eeprom[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      return;
    }
  }
  cable.eeprom = FactoryEeprom(cable.serial, s.ftX ? 0x6015 : 0x6001);
  if (kind == "prepared") cable.eeprom = ft232r::Prepared(cable.eeprom);
  if (kind == "damaged") cable.eeprom[ft232r::kChecksumWord] ^= 0xFFFF;
}

void StoreEeprom(const StandIn& s, const Cable& cable) {
  if (s.eepromDir.empty()) return;
  const std::vector<uint8_t> bytes = ft232r::Bytes(cable.eeprom);
  std::ofstream(EepromFile(s, cable), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PowerUp(Cable& cable) { cable.cbusIoMask = ft232r::CbusIoMask(cable.eeprom); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

StandIn& Instance() {
  static StandIn standIn;
  static std::once_flag configured;
  std::call_once(configured, [] {
    const char* boards = std::getenv("VXD2XX_BOARDS");
    const char* fast = std::getenv("VXD2XX_FAST");
    const char* cbus = std::getenv("VXD2XX_CBUS");
    const char* eeprom = std::getenv("VXD2XX_EEPROM");
    const char* eepromDir = std::getenv("VXD2XX_EEPROM_DIR");
    const std::string eepromKind = eeprom && *eeprom ? eeprom : "factory";
    if (eepromKind != "factory" && eepromKind != "prepared" && eepromKind != "damaged" && eepromKind != "ft-x")
      std::fprintf(stderr, "ftd2xx stand-in: VXD2XX_EEPROM: %s is none of factory, prepared, damaged, ft-x\n",
                   eepromKind.c_str());
    standIn.ftX = eepromKind == "ft-x";
    standIn.eepromDir = eepromDir ? eepromDir : "";
    standIn.cbusWired = !(cbus && std::strcmp(cbus, "off") == 0);
    vxsim::Bench& bench = vxsim::Bench::Instance();
    bench.Clear();
    bench.SetWireTime(!(fast && std::strcmp(fast, "1") == 0));
    for (const std::string& item : Split(boards && *boards ? boards : "vx7395", ';')) {
      Cable cable;
      char serial[16];
      std::snprintf(serial, sizeof serial, "VXD%05u", static_cast<unsigned>(standIn.cables.size() + 1));
      cable.serial = serial;
      if (item != "busy") {
        std::string error;
        cable.benchIndex = bench.AddCableFromDescription(item, &error);
        if (cable.benchIndex < 0) {
          std::fprintf(stderr, "ftd2xx stand-in: VXD2XX_BOARDS: %s: %s\n", item.c_str(), error.c_str());
          continue;
        }
      }
      LoadEeprom(standIn, cable, eepromKind);
      StoreEeprom(standIn, cable);
      PowerUp(cable);
      standIn.cables.push_back(cable);
    }
  });
  return standIn;
}

bool Attached(const Cable& cable) { return cable.benchIndex < 0 || vxsim::Bench::Instance().Plugged(cable.benchIndex); }

// The cables attached now, in the order of the library's list.
std::vector<size_t> AttachedCables(const StandIn& s) {
  std::vector<size_t> attached;
  for (size_t i = 0; i < s.cables.size(); ++i)
    if (Attached(s.cables[i])) attached.push_back(i);
  return attached;
}

FtDriver& Bench() { return vxsim::Bench::Instance().Driver(); }
FtHandle ToBench(Handle h) { return static_cast<FtHandle>(h); }

Status OpenCable(StandIn& s, size_t cableIndex, Handle* handle) {
  Cable& cable = s.cables[cableIndex];
  if (cable.benchIndex < 0 || cable.open) return FT_DEVICE_NOT_OPENED;
  FtHandle h = nullptr;
  const FtStatus status = Bench().Open(cable.benchIndex, &h);
  if (status != FT_OK) return static_cast<Status>(status);
  cable.open = h;
  *handle = h;
  return FT_OK;
}

}  // namespace

STANDIN_EXPORT Status STANDIN_CALL FT_CreateDeviceInfoList(uint32_t* count) {
  if (!count) return FT_INVALID_PARAMETER;
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  s.listed = AttachedCables(s);
  *count = static_cast<uint32_t>(s.listed.size());
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                                          uint32_t* locationId, void* serialNumber, void* description,
                                                          Handle* handle) {
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  if (index >= s.listed.size()) return FT_DEVICE_NOT_FOUND;
  const Cable& cable = s.cables[s.listed[index]];
  const bool busy = cable.benchIndex < 0;
  // A cable another program holds is listed without its details, as the vendor's is.
  if (flags) *flags = busy || cable.open ? kFlagOpened : 0;
  if (type) *type = busy ? kDeviceUnknown : s.ftX ? kDeviceXSeries : kDevice232R;
  if (id) *id = busy ? 0 : s.ftX ? kFtXId : kFt232rId;
  if (locationId) *locationId = busy ? 0 : 0x1000u + static_cast<uint32_t>(s.listed[index]);
  if (serialNumber) std::snprintf(static_cast<char*>(serialNumber), 16, "%s", busy ? "" : cable.serial.c_str());
  if (description) std::snprintf(static_cast<char*>(description), 64, "%s", busy ? "" : "FT232R USB UART");
  if (handle) *handle = cable.open;
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_Open(int deviceIndex, Handle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  const std::vector<size_t> attached = AttachedCables(s);
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= attached.size()) return FT_DEVICE_NOT_FOUND;
  return OpenCable(s, attached[static_cast<size_t>(deviceIndex)], handle);
}

STANDIN_EXPORT Status STANDIN_CALL FT_OpenEx(void* argument, uint32_t how, Handle* handle) {
  if (!argument || !handle || how != kOpenBySerialNumber) return FT_INVALID_PARAMETER;
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  const std::string serial(static_cast<const char*>(argument));
  for (size_t i = 0; i < s.cables.size(); ++i)
    if (s.cables[i].serial == serial && Attached(s.cables[i])) return OpenCable(s, i, handle);
  return FT_DEVICE_NOT_FOUND;
}

STANDIN_EXPORT Status STANDIN_CALL FT_Close(Handle handle) {
  StandIn& s = Instance();
  {
    std::lock_guard lock(s.mutex);
    for (Cable& cable : s.cables)
      if (cable.open && cable.open == ToBench(handle)) cable.open = nullptr;
  }
  return static_cast<Status>(Bench().Close(ToBench(handle)));
}

STANDIN_EXPORT Status STANDIN_CALL FT_ResetDevice(Handle handle) {
  return static_cast<Status>(Bench().ResetDevice(ToBench(handle)));
}

STANDIN_EXPORT Status STANDIN_CALL FT_Purge(Handle handle, uint32_t mask) {
  return static_cast<Status>(Bench().Purge(ToBench(handle), mask));
}

namespace {
// The open cable of a handle, or null.
Cable* CableOf(StandIn& s, Handle handle) {
  for (Cable& cable : s.cables)
    if (cable.open && cable.open == ToBench(handle)) return &cable;
  return nullptr;
}
}  // namespace

STANDIN_EXPORT Status STANDIN_CALL FT_SetBitMode(Handle handle, uint8_t mask, uint8_t mode) {
  StandIn& s = Instance();
  // Unwired CBUS pins: the bridge takes the mode, and the board's lines never move.
  if (!s.cbusWired) return static_cast<Status>(Bench().ResetDevice(ToBench(handle)));
  uint8_t lines = mask;
  if (mode == FT_BITMODE_CBUS_BITBANG) {
    std::lock_guard lock(s.mutex);
    const Cable* cable = CableOf(s, handle);
    if (!cable) return FT_INVALID_HANDLE;
    // Only the pins that are I/O pins since power-up follow the value; the others keep
    // their function and read as inputs.
    const uint8_t outputs = static_cast<uint8_t>((mask >> 4) & cable->cbusIoMask);
    lines = static_cast<uint8_t>(outputs << 4 | (mask & outputs));
  }
  return static_cast<Status>(Bench().SetBitMode(ToBench(handle), lines, mode));
}

STANDIN_EXPORT Status STANDIN_CALL FT_ReadEE(Handle handle, uint32_t wordOffset, uint16_t* value) {
  if (!value) return FT_INVALID_PARAMETER;
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  const Cable* cable = CableOf(s, handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (wordOffset >= ft232r::kWords) return FT_EEPROM_READ_FAILED;
  *value = cable->eeprom[wordOffset];
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_WriteEE(Handle handle, uint32_t wordOffset, uint16_t value) {
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  Cable* cable = CableOf(s, handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (wordOffset >= ft232r::kWords) return FT_EEPROM_WRITE_FAILED;
  cable->eeprom[wordOffset] = value;
  StoreEeprom(s, *cable);
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_EraseEE(Handle handle) {
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  Cable* cable = CableOf(s, handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (!s.ftX) return FT_NOT_SUPPORTED;  // the FT232R's internal EEPROM cannot be erased
  cable->eeprom.fill(0xFFFF);
  StoreEeprom(s, *cable);
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  return static_cast<Status>(Bench().SetTimeouts(ToBench(handle), readTimeoutMs, writeTimeoutMs));
}

STANDIN_EXPORT Status STANDIN_CALL FT_GetLatencyTimer(Handle handle, uint8_t* timerMs) {
  return static_cast<Status>(Bench().GetLatencyTimer(ToBench(handle), timerMs));
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetLatencyTimer(Handle handle, uint8_t timerMs) {
  if (timerMs == 0) return FT_INVALID_PARAMETER;  // the bridge's timer runs from 1 ms
  return static_cast<Status>(Bench().SetLatencyTimer(ToBench(handle), timerMs));
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetUSBParameters(Handle handle, uint32_t in, uint32_t out) {
  return static_cast<Status>(Bench().SetUSBParameters(ToBench(handle), in, out));
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetBaudRate(Handle handle, uint32_t baudRate) {
  return static_cast<Status>(Bench().SetBaudRate(ToBench(handle), baudRate));
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetDataCharacteristics(Handle handle, uint8_t wordLength, uint8_t stopBits,
                                                             uint8_t parity) {
  // The simulated boards speak 8N1 only; another format is a programming error here.
  if (wordLength != 8 || stopBits != 0 || parity != 0) return FT_INVALID_PARAMETER;
  return static_cast<Status>(Bench().ResetDevice(ToBench(handle)));
}

STANDIN_EXPORT Status STANDIN_CALL FT_SetFlowControl(Handle handle, uint16_t flowControl, uint8_t, uint8_t) {
  if (flowControl != 0) return FT_INVALID_PARAMETER;  // the boards drive no handshake lines
  return static_cast<Status>(Bench().ResetDevice(ToBench(handle)));
}

STANDIN_EXPORT Status STANDIN_CALL FT_Read(Handle handle, void* buffer, uint32_t count, uint32_t* received) {
  unsigned got = 0;
  const FtStatus status = Bench().Read(ToBench(handle), buffer, count, &got);
  if (received) *received = got;
  return static_cast<Status>(status);
}

STANDIN_EXPORT Status STANDIN_CALL FT_Write(Handle handle, void* buffer, uint32_t count, uint32_t* written) {
  unsigned sent = 0;
  const FtStatus status = Bench().Write(ToBench(handle), buffer, count, &sent);
  if (written) *written = sent;
  return static_cast<Status>(status);
}

STANDIN_EXPORT Status STANDIN_CALL FT_GetLibraryVersion(uint32_t* version) {
  if (!version) return FT_INVALID_PARAMETER;
  *version = kVersion;
  return FT_OK;
}

#ifndef _WIN32
// The stand-in's cables all have FTDI's IDs; another pair is taken and finds none.
STANDIN_EXPORT Status STANDIN_CALL FT_SetVIDPID(uint32_t, uint32_t) { return FT_OK; }
#endif

#ifdef _WIN32
// The cable leaves the bus and comes back: it loads its EEPROM as at power-up.
STANDIN_EXPORT Status STANDIN_CALL FT_CyclePort(Handle handle) {
  StandIn& s = Instance();
  std::lock_guard lock(s.mutex);
  Cable* cable = CableOf(s, handle);
  if (!cable) return FT_INVALID_HANDLE;
  PowerUp(*cable);
  return FT_OK;
}

STANDIN_EXPORT Status STANDIN_CALL FT_GetComPortNumber(Handle handle, int32_t* comPortNumber) {
  long number = -1;
  const FtStatus status = Bench().GetComPortNumber(ToBench(handle), &number);
  if (comPortNumber) *comPortNumber = static_cast<int32_t>(number);
  return static_cast<Status>(status);
}
#endif
