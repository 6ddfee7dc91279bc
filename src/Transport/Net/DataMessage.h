#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tlk::net {

// A data-channel message of a call on the real network, as its sender hands it to the signalling
// service and as the service keeps it in the call's stream (with the sender filled in).
struct DataMessage {
  int64_t sessionId = 0;
  int64_t from = 0;  // the service sets it from the subject the message came on
  uint64_t id = 0;   // the sender's own number, for recognising a resend
  int64_t to = 0;    // 0: every other member
  int16_t seqId = 0;
  // A message larger than one NATS message travels in parts, each kept on its own; the whole takes its
  // place in the call's order with its last part.
  uint16_t part = 0, parts = 1;
  std::string context, data;

  std::string encode() const;
  static std::optional<DataMessage> parse(std::string_view bytes);
  // Whether `uid` is to receive it.
  bool isFor(int64_t uid) const { return to == 0 ? from != uid : to == uid; }
};

// A member asks the service for its call's messages: where its share starts (the stream's end as it
// joins), or those after a sequence.
struct DataFetch {
  int64_t sessionId = 0;
  bool fromNow = false;
  uint64_t after = 0;

  std::string encode() const;
  static std::optional<DataFetch> parse(std::string_view bytes);
};

// The service's answer: the messages for the member after the asked sequence, in the call's order,
// and the last sequence looked at (where the next fetch starts).
struct DataBatch {
  uint64_t last = 0;
  std::vector<DataMessage> messages;

  std::string encode() const;
  static std::optional<DataBatch> parse(std::string_view bytes);
};

}  // namespace tlk::net
