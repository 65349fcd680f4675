#pragma once
#include <string>

#include "jobs/JobSpec.h"

struct DeviceContext;

// The chip families, one row each: what the rest of the system asks of a family is read
// here, nowhere else. A new family is one row and its jobs.
struct FamilyInfo {
  ChipFamily family;
  const char* key;    // as the record and the report store it: "vx7395", "older"
  const char* title;  // as the operator reads it in a run's heading: "VX7395", "older"
  // The speed the port's link opens at: the chip's ROM answers there after its restart.
  unsigned openingBaud;
  // The chip hands its MAC address over last byte first (shown most significant first).
  bool macLastByteFirst;
  // The programming job (link open at the opening speed), and the service jobs.
  int (*program)(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom);
  int (*service)(JobOperation operation, DeviceContext* context, const char* path);
};

const FamilyInfo& FamilyOf(ChipFamily family);
// The family whose key a record stores; null for a key of no family.
const FamilyInfo* FamilyOfKey(const std::string& key);
inline const char* FamilyKey(ChipFamily family) { return FamilyOf(family).key; }
inline const char* FamilyTitle(ChipFamily family) { return FamilyOf(family).title; }

// Runs the job on the calling thread over the port's record, whose link is open at the
// family's opening speed: the family's programming or service job with the job's inputs.
// Returns the job's result number (0 success); reports every step to the port's row and
// ends with progress 101 whatever happens.
int RunPortJob(DeviceContext* context, const JobSpec& job);
