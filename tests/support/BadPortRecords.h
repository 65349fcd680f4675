#pragma once
#include <string>
#include <vector>

#include "records/JobRecord.h"
#include "util/Format.h"

namespace vxtest {

// A station's completed boards for the port-health views: 19 on each of ports 1 to 3,
// cable Cn on port n, and the first 8 of port 2 failed, so that port 2 stands out.
inline std::vector<vxrecords::JobRecord> BoardsWithABadPortTwo(const std::string& station, bool simulated) {
  std::vector<vxrecords::JobRecord> records;
  for (int i = 0; i < 19; ++i)
    for (int port = 1; port <= 3; ++port) {
      vxrecords::JobRecord r;
      r.recordId = vxrecords::NewRecordId();
      r.revision = 2;
      r.state = vxrecords::STATE_COMPLETED;
      r.station = station;
      r.port = port;
      r.cable = "C" + std::to_string(port);
      r.hasResult = true;
      r.resultCode = port == 2 && i < 8 ? 5 : 0;
      r.simulated = simulated;
      r.startedAt = vx::Format("2001-01-01T00:%02d:%02d.000Z", i, port);
      records.push_back(r);
    }
  return records;
}

}  // namespace vxtest
