#pragma once
#include <string>

#include "device/DeviceContext.h"
#include "jobs/JobSpec.h"

// A finished port's row as the operator reads it: the job's last line where the jobs put
// it, then what the record says about the board: the cause of a failure, what was not
// proven ("not verified"), and the board's MAC (most significant byte first, the order on
// its label) whenever it was read and the line does not show it already. Names of the
// program's variables that some job lines carry are put in words.
std::string FinishedRowText(const DeviceContext& ctx, bool passed, const std::string& line, ChipFamily family);

// The same from the facts of a finished port: its result text (line, cause, proof notes)
// and its MAC as the record keeps it (empty when not read or blank).
std::string FinishedRowText(const std::string& resultText, const std::string& mac);
