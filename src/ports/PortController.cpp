/*
 * Ties port numbers to cables and workers and passes a front end's requests to the right worker.
 * EnumerateDevices probes the driver's device list, records each accepted cable in the next slot
 * and starts the threads; StartJob then hands a job to the worker together with the slot's device
 * index. A port number is an index into slots, while iDeviceIndex is the cable's place in the
 * driver's list, and the two can differ. A start that the worker refuses is reported here, since
 * no job runs that could report it.
 */
#include "ports/PortController.h"

#include <algorithm>

#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "util/Format.h"

PortController::PortController(int maxPorts)
    : slots(MAX_PORTS), maxPorts_(std::clamp(maxPorts, 1, MAX_STATION_PORTS)) {}

PortController::~PortController() { StopAll(); }

int PortController::EnumerateDevices() {
  iDeviceCount = 0;
  FtDriver& ft = FtGetDriver();
  unsigned version = 0;
  if (ft.GetLibraryVersion(&version) != FT_OK) {
    DiagOut("%s FAILED!\n", "Reading library version");
    return 0;
  }
  DiagOut("Library version = 0x%x\n", version);
  unsigned count = 0;
  if (ft.CreateDeviceInfoList(&count) != FT_OK) {
    DiagOut("%s FAILED!\n", "Reading device count");
    return 0;
  }
  DiagOut("Number of devices is %d\n\n\n", static_cast<int>(count));
  if (count == 0) {
    DiagOut("No devices found. Please connect a device and try again.\n");
    return 0;
  }
  // i walks the driver's list and iDeviceCount counts accepted cables, so a skipped cable leaves
  // no gap among the ports: if device 0 is skipped and device 1 is usable, port 0 gets device
  // index 1.
  for (unsigned i = 0; i < count && iDeviceCount < maxPorts_; ++i) {
    FtHandle handle = nullptr;
    long comPort = -1;
    // The cable is opened only to learn whether it works and which COM port it has; it is closed
    // again because the worker opens its own link when a job begins.
    bool usable = ft.Open(static_cast<int>(i), &handle) == FT_OK;
    if (usable) {
      usable = ft.GetComPortNumber(handle, &comPort) == FT_OK;
      ft.Close(handle);
    }
    // A chosen cable that is not attached keeps its port; its job fails to open it.
    if (!usable && !ft.PlacesAreFixed()) continue;
    // iDeviceCount is at most slots.size() here, so adding one slot is enough to make the index
    // below valid.
    if (static_cast<size_t>(iDeviceCount) == slots.size()) slots.emplace_back();
    PortSlot& slot = slots[static_cast<size_t>(iDeviceCount)];
    slot.iDeviceIndex = static_cast<int32_t>(i);
    slot.iComPort = usable ? static_cast<int32_t>(comPort) : -1;
    // CableName reads the slot's device index and COM port, so both must be set before this call.
    slot.worker.SetCableName(CableName(iDeviceCount));
    ++iDeviceCount;
  }
  if (iDeviceCount == 0) return 0;
  // Every slot's worker is started, with or without a cable. Start returns at once for a worker
  // that already has its thread, so enumerating again keeps the running threads.
  for (PortSlot& slot : slots) slot.worker.Start();
  return 1;
}

// The waits follow one another, so their timeouts add up: eight jobs that do not end, at the
// default 15 s each, take two minutes. Calling RequestStopJobs first lets running jobs end early.
void PortController::StopAll(const PortWorker::Pump& pump) {
  for (PortSlot& slot : slots) slot.worker.Stop(pump);
}

// This only sets a flag in each port's record. BeginJob clears it when it accepts a job, so a job
// started later is not stopped by this request.
void PortController::RequestStopJobs() {
  for (PortSlot& slot : slots) slot.worker.RequestJobStop();
}

int PortController::StartJob(int port, const JobSpec& job) {
  if (!ValidPort(port)) return -1;
  PortSlot& slot = slots[static_cast<size_t>(port)];
  const int r = slot.worker.BeginJob(port, slot.iDeviceIndex, job);
  // A refused start ends the port's part of the run like any failed job: a red line and
  // the end of the job, so that a front end never waits for a port that never started.
  if (r == PortWorker::BEGIN_OPEN_FAILED) {
    // The line names the cable's problem where the driver knows it (an unprepared EEPROM).
    const std::string problem = FtGetDriver().CableProblem(slot.iDeviceIndex);
    ReportPortMessage(port, PORT_STATUS_FAILED, "Fail to open uart port%s%s", problem.empty() ? "" : ": ",
                      problem.c_str());
    ReportPortProgress(port, PROGRESS_JOB_ENDED);
  } else if (r == PortWorker::BEGIN_BUSY) {
    ReportPortMessage(port, PORT_STATUS_FAILED, "%s", "Port is still busy with its last job");
    ReportPortProgress(port, PROGRESS_JOB_ENDED);
  }
  return r;
}

int PortController::StartBootloaderJob(int port, int eraseEeprom, int verify, const char* path, const RunInputs& run) {
  if (!ValidPort(port)) return -1;
  return StartJob(port, ProgrammingJob(ChipFamily::Older, eraseEeprom, verify, path, run));
}

int PortController::StartIspJob(int port, int eraseEeprom, int verify, const char* path, const RunInputs& run) {
  if (!ValidPort(port)) return -1;
  return StartJob(port, ProgrammingJob(ChipFamily::Vx7395, eraseEeprom, verify, path, run));
}

int PortController::ClosePort(int port) {
  if (!ValidPort(port)) return -1;
  // While a job runs the worker only notes the request and closes the link after the job, so 0
  // does not mean that the link is closed already.
  slots[static_cast<size_t>(port)].worker.CloseLink();
  return 0;
}

std::string PortController::CableDescription(int port) const {
  if (!ValidPort(port)) return {};
  const PortSlot& slot = slots[static_cast<size_t>(port)];
  std::string d = FtGetDriver().DescribeCable(slot.iDeviceIndex);
  return d.empty() ? vx::Format("cable %d", slot.iDeviceIndex) : d;
}

std::string PortController::CableName(int port) const {
  if (!ValidPort(port)) return {};
  const PortSlot& slot = slots[static_cast<size_t>(port)];
  if (slot.iComPort >= 0) return vx::Format("Com%d", slot.iComPort);
  const std::string serial = FtGetDriver().CableSerial(slot.iDeviceIndex);
  return serial.empty() ? CableDescription(port) : serial;
}
