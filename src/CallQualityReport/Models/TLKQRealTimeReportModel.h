#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/Dict.h"

namespace tlk {

// One real-time quality message.
struct TLKQRealTimeReportModel {
  enum Type : int32_t { XLAResults = 1, Connection = 2, Network = 3, CPU = 4 };

  int32_t type = 0;
  int64_t reportId = 0;
  int64_t ts = 0;  // ms
  Dict body = Dict::object();

  // {"id", "ts", "type", "body"} with "ts" the time the datagram is built.
  Dict toDictionary(int64_t nowMs) const;
  // The datagram: four zero bytes, then the gzip of the indented JSON; absent when it cannot be built.
  std::optional<std::vector<uint8_t>> toData(int64_t nowMs, std::string* error) const;
};

}  // namespace tlk
