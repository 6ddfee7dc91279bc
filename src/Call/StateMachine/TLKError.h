#pragma once

#include <cstdint>
#include <string>

namespace tlk {

// Domain of the errors that TLKit's own operations report.
inline constexpr char TLKErrorDomain[] = "com.tlkit.errors";

// The one structured error of the public operations; everything else is a log line.
struct TLKError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
  std::string localizedFailureReason;
};

// The error as a log line shows it.
inline std::string TLKErrorText(const TLKError& e) {
  return "Error Domain=" + e.domain + " Code=" + std::to_string(e.code) + " \"" + e.localizedDescription + "\" (" +
         e.localizedFailureReason + ")";
}

}  // namespace tlk
