#pragma once
#include <deque>
#include <string>

#include "device/PortReport.h"
#include "ports/PortWorker.h"

// One port of the controller: the cable recorded for it and the port's worker.
struct PortSlot {
  int32_t iDeviceIndex = 0;  // the cable's position in the driver's device list
  int32_t iComPort = 0;      // the cable's COM port number as the driver reports it (-1: none)
  PortWorker worker;
};

// The one object through which a front end reaches the ports: it finds the attached
// cables, records up to its port limit of them (eight unless told otherwise) beside
// one worker each, starts and stops the workers, hands a job to one port's worker and closes one port's link. Every
// operation runs on the front end's thread; the jobs' reports reach the registered PortReportSink.
class PortController {
 public:
  // maxPorts: how many cables become ports (MAX_PORTS, the window's rows, by default; a
  // station on hubs may take up to MAX_STATION_PORTS). At least MAX_PORTS workers exist.
  explicit PortController(int maxPorts = MAX_PORTS);
  // Stops the workers (each waits for its thread as PortWorker::Stop does).
  ~PortController();
  PortController(const PortController&) = delete;
  PortController& operator=(const PortController&) = delete;

  // Rebuilds the cable table from the driver's device list and starts the workers (one
  // per slot, a slot added for each cable beyond the eighth) when at least one usable
  // cable was found. 1 when one was found, else 0.
  int EnumerateDevices();
  // Stops all workers in slot order (see PortWorker::Stop for the pump).
  void StopAll(const PortWorker::Pump& pump = {});
  // Asks every running job to end at its next frame boundary and returns at once
  // (PortWorker::RequestJobStop); each job then reports its stop and its end as usual.
  void RequestStopJobs();

  // Hand a job to the port's worker: 0 handed over; -1 port outside the slots (nothing
  // is reported); -2 the cable could not be opened ("Fail to open uart port" and progress
  // 101 are reported for the port before the call returns); PortWorker::BEGIN_BUSY while
  // the port's previous job still runs ("Port is still busy with its last job" and
  // progress 101 are reported the same way; the earlier job's own reports follow later).
  int StartJob(int port, const JobSpec& job);
  // The programming job of a family, its inputs taken apart; run: what every port of the
  // run shares (its image read once, see RunInputs).
  int StartBootloaderJob(int port, int eraseEeprom, int verify, const char* path, const RunInputs& run = {});
  int StartIspJob(int port, int eraseEeprom, int verify, const char* path, const RunInputs& run = {});

  // Closes the port's link: 0, or -1 for a port outside the slots.
  int ClosePort(int port);

  // The cable of a found port as the driver describes it (a USB serial number, a device
  // path, a simulated board), for listings.
  std::string CableDescription(int port) const;
  // Its short name, the same in the live display, the summary, the report and the log:
  // the COM number where the cable has one, else its USB serial number, else the
  // description.
  std::string CableName(int port) const;

  int32_t iDeviceCount = 0;
  // A deque: slots added for more cables never move the workers already running.
  std::deque<PortSlot> slots;

 private:
  bool ValidPort(int port) const { return port >= 0 && static_cast<size_t>(port) < slots.size(); }
  int maxPorts_;
};
