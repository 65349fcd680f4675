#pragma once
#include <string>

#include "cli/CsvReport.h"

// The command line's machine-readable results (--json): one JSON object per line, so that
// a reader can take each finished port as it comes.
namespace vxcli {

// {"port":1,"cable":"...","chip":"...","mac":"..."|null,"result_code":0,"result":"...",
//  "verified":true,"seconds":1.23,"image_sha256":"..."|null,"record_id":"..."|null}
// (record_id names the job's production record, as history shows it)
std::string PortJson(const ReportRow& row);

// {"summary":{"command":"program","ports":8,"passed":8,"failed":0,"seconds":12.3,
//  "image_sha256":"..."|null,"image_changed":false}}
// (image_sha256: the image the run used; image_changed: the file on disk is no longer it)
std::string SummaryJson(const std::string& command, int ports, int passed, int failed, double seconds,
                        const std::string& imageSha256, bool imageChanged);

// One listed cable: {"port":1,"index":0,"cable":"...","serial":"..."|null}
std::string CableJson(int port, int index, const std::string& description, const std::string& serial);

}  // namespace vxcli
