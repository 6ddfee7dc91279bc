/*
 * Turns one real-time message into its JSON dictionary and into the datagram sent to the server.
 */
#include "CallQualityReport/Models/TLKQRealTimeReportModel.h"

#include "Transport/TLKGzip.h"

namespace tlk {

Dict TLKQRealTimeReportModel::toDictionary(int64_t nowMs) const {
  Dict d = Dict::object();
  d["id"] = reportId;
  d["ts"] = nowMs;
  d["type"] = type;
  d["body"] = body;
  return d;
}

std::optional<std::vector<uint8_t>> TLKQRealTimeReportModel::toData(int64_t nowMs, std::string* error) const {
  std::string json;
  try {
    // Dumping with the default error handler throws on text that is not UTF-8; the message is
    // returned through error when one is given.
    json = toDictionary(nowMs).dump(2);
  } catch (const Dict::exception& e) {  // text that is not UTF-8
    if (error) *error = e.what();
    return std::nullopt;
  }
  auto zipped = pxGzippedData(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  if (!zipped) {
    if (error) *error = "gzip failed";
    return std::nullopt;
  }
  // The four zero bytes come before the compressed JSON.
  std::vector<uint8_t> datagram(4, 0);
  datagram.insert(datagram.end(), zipped->begin(), zipped->end());
  return datagram;
}

}  // namespace tlk
