#pragma once
#include "records/JobOfPort.h"

namespace vxcli {

// The record's texts of an ended job, shared with the window (records/JobOfPort.h).
using vxrecords::ProofNotes;
using vxrecords::ResultText;

}  // namespace vxcli
