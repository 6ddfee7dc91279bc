#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Runtime/DictFwd.h"

namespace tlk {

// Delivery paths of a received packet.
enum : uint16_t {
  TLKSignalSourceChannel = 0,  // the transport's own signalling channel
  TLKSignalSourceVoipPush = 2,
  TLKSignalSourceRemoteNotification = 3,
};

// One signalling packet: a flat dictionary plus the path it came by (never part of the dictionary).
class TLKSignalPacket {
 public:
  TLKSignalPacket() = default;
  explicit TLKSignalPacket(Dict signalDict, uint16_t source = TLKSignalSourceChannel)
      : signalDict(std::move(signalDict)), source(source) {}

  // The "c" key, or absent when missing or ill-typed.
  std::optional<int64_t> category() const;
  std::string toString() const;
  std::string description() const { return toString(); }

  Dict signalDict = Dict::object();
  uint16_t source = TLKSignalSourceChannel;
};

}  // namespace tlk
