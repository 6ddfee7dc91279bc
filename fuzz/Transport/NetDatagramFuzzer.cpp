// Datagrams a member's ICE link hands on: any bytes must parse or be refused, what parses must
// encode to a form that parses back to the same bytes, and fragments in any order, repeated or
// inconsistent, must reassemble only into messages the fragments could hold.
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "Transport/Net/MediaDatagram.h"

using tlk::net::FragmentAssembler;
using tlk::net::MediaDatagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tlk::fuzz::FuzzInput in(data, size);
  FragmentAssembler assembler;
  tlk::net::ReplayWindow replay;
  while (in.more()) {
    const auto bytes = in.take(in.word() % (MediaDatagram::kMaxBytes + 64));
    const auto d = MediaDatagram::parse(bytes);
    if (!d) continue;
    const auto encoded = d->encode();
    const auto again = MediaDatagram::parse(encoded);
    if (!again || again->encode() != encoded) std::abort();
    replay.accept(d->linkSeq);
    if (d->type != MediaDatagram::Type::Audio && d->type != MediaDatagram::Type::Video) continue;
    const auto message = assembler.add(*d);
    if (message && message->payload.size() > size_t(d->fragments) * MediaDatagram::kMaxBytes) std::abort();
  }
  return 0;
}
