#pragma once

#include <string>
#include <vector>

#include "CallRun.h"
#include "ReportPage.h"

namespace tlk::demo {

// The report of a finished run: its plots from the recorded seconds, what each member heard, the
// video and whiteboard when the call had them, and each member's quality report.
Report buildReport(CallRun& run, const std::vector<HeardBy>& heard, const std::string& summary);

}  // namespace tlk::demo
