#include "device/PortReport.h"
#include "jobs/PortJobs.h"

// Stand-in until the VX7395 job lands.
int RunIspJob(DeviceContext* context, const char*, bool, bool) {
  ReportPortMessage(context->iPort, PORT_STATUS_FAILED, "%s", "not built yet");
  ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
  return 1;
}
