#pragma once

namespace tlk {

// Label of the serial queue that runs every quality record and report.
inline constexpr char TLKCallQualityQueueLabel[] = "com.px.callQualityReport";

// Values of a report's `report_position`.
inline constexpr char TLKReportPositionStart[] = "start";
inline constexpr char TLKReportPositionEnd[] = "end";

}  // namespace tlk
