// What the data channel reads from NATS — a member's message, a fetch, the service's answer — from any
// bytes: refused or read, and what is read encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Transport/Net/DataMessage.h"

using namespace tlk::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto m = DataMessage::parse(bytes); m && m->encode() != bytes) std::abort();
  if (const auto f = DataFetch::parse(bytes); f && f->encode() != bytes) std::abort();
  if (const auto b = DataBatch::parse(bytes); b && b->encode() != bytes) std::abort();
  return 0;
}
