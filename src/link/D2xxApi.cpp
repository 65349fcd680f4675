#include "link/D2xxApi.h"

#include "platform/DynamicLibrary.h"

namespace d2xx {
namespace {

template <typename Fn>
bool Find(const vxplatform::DynamicLibrary& library, const char* name, Fn* fn, std::string* missing) {
  *fn = library.Function<Fn>(name);
  if (*fn || !missing->empty()) return *fn != nullptr;
  *missing = name;
  return false;
}

}  // namespace

bool FindCalls(const vxplatform::DynamicLibrary& library, Api* api, std::string* missing) {
  missing->clear();
  // Each call is looked up even after one is missing, so that *missing names the first.
  bool all = true;
  all &= Find(library, "FT_CreateDeviceInfoList", &api->createDeviceInfoList, missing);
  all &= Find(library, "FT_GetDeviceInfoDetail", &api->getDeviceInfoDetail, missing);
  all &= Find(library, "FT_Open", &api->open, missing);
  all &= Find(library, "FT_OpenEx", &api->openEx, missing);
  all &= Find(library, "FT_Close", &api->close, missing);
  all &= Find(library, "FT_ResetDevice", &api->resetDevice, missing);
  all &= Find(library, "FT_Purge", &api->purge, missing);
  all &= Find(library, "FT_SetBitMode", &api->setBitMode, missing);
  all &= Find(library, "FT_SetTimeouts", &api->setTimeouts, missing);
  all &= Find(library, "FT_GetLatencyTimer", &api->getLatencyTimer, missing);
  all &= Find(library, "FT_SetLatencyTimer", &api->setLatencyTimer, missing);
  all &= Find(library, "FT_SetUSBParameters", &api->setUSBParameters, missing);
  all &= Find(library, "FT_SetBaudRate", &api->setBaudRate, missing);
  all &= Find(library, "FT_SetDataCharacteristics", &api->setDataCharacteristics, missing);
  all &= Find(library, "FT_SetFlowControl", &api->setFlowControl, missing);
  all &= Find(library, "FT_Read", &api->read, missing);
  all &= Find(library, "FT_Write", &api->write, missing);
  all &= Find(library, "FT_GetLibraryVersion", &api->getLibraryVersion, missing);
  all &= Find(library, "FT_ReadEE", &api->readEE, missing);
  all &= Find(library, "FT_WriteEE", &api->writeEE, missing);
  // Only the Windows library gives COM port numbers; elsewhere a cable has none.
  api->getComPortNumber = library.Function<GetComPortNumberFn>("FT_GetComPortNumber");
  // Only the Windows library cycles a port; only the others take an extra USB ID.
  api->cyclePort = library.Function<CyclePortFn>("FT_CyclePort");
  api->setVIDPID = library.Function<SetVIDPIDFn>("FT_SetVIDPID");
  return all;
}

}  // namespace d2xx
