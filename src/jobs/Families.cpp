/*
 * Maps a chip family to its row of names, opening speed and job functions, and starts a port's job
 * through that row. RunPortJob copies the job's inputs into the record before it calls the
 * family's function.
 */
#include "jobs/Families.h"

#include "device/DeviceContext.h"
#include "jobs/PortJobs.h"

namespace {

constexpr FamilyInfo kFamilies[] = {
    {ChipFamily::Older, "older", "older", 38400, false, RunBootloaderJob, RunBootloaderServiceJob},
    {ChipFamily::Vx7395, "vx7395", "VX7395", 115200, true, RunIspJob, RunIspServiceJob},
};

}  // namespace

const FamilyInfo& FamilyOf(ChipFamily family) {
  for (const FamilyInfo& info : kFamilies)
    if (info.family == family) return info;
  // A value without a row falls back to the first one, so the order of the table matters.
  return kFamilies[0];
}

const FamilyInfo* FamilyOfKey(const std::string& key) {
  for (const FamilyInfo& info : kFamilies)
    if (key == info.key) return &info;
  // The comparison is exact: "VX7395" finds nothing, "vx7395" does.
  return nullptr;
}

int RunPortJob(DeviceContext* context, const JobSpec& job) {
  const FamilyInfo& family = FamilyOf(job.family);
  // The run's bytes reach the job through the record; the job loads them, never the file.
  context->pRunImage = job.image;
  context->bRequireVerified = job.requireVerified;
  // Zero and negative counts become 1, a single send.
  context->iAttempts = job.attempts > 1 ? job.attempts : 1;
  const char* path = job.operation == JobOperation::Read ? job.outputFile.c_str() : job.imagePath.c_str();
  if (job.operation == JobOperation::Program) return family.program(context, path, job.verify, job.eraseEeprom);
  return family.service(job.operation, context, path);
}
