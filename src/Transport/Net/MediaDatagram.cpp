/*
 * Encodes and decodes the datagrams of a call. Each one has a 22-byte common header (magic byte,
 * type, session id, link sequence, send time) and then a body that depends on its type; Audio and
 * Video add a 13-byte media header, then context and payload. On the sending side, fragmentMedia
 * cuts one media message into encoded datagrams of at most kMaxBytes, and setLinkSeq restamps that
 * single encoding for each link. On the receiving side, parse output goes to FragmentAssembler,
 * which rebuilds messages, while ReplayWindow filters link sequence numbers. The spans that parse
 * returns borrow the received buffer, so the assembler copies them before it keeps anything.
 */
#include "Transport/Net/MediaDatagram.h"

#include <algorithm>
#include <cmath>

#include "Transport/Net/WireBytes.h"

namespace tlk::net {

namespace {

constexpr uint8_t kMagic = 0x54;
constexpr size_t kHeaderBytes = 22;
// Byte offset of linkSeq in the header: magic (1) + type (1) + sessionId (8).
constexpr size_t kLinkSeqOffset = 10;
// seqId 2, flags 1, messageId 4, fragment 2, fragments 2 and context length 2 bytes.
constexpr size_t kMediaHeaderBytes = 13;
constexpr uint8_t kIFrame = 1, kThumb = 2, kMuted = 1, kCameraOn = 2;

using Writer = WireWriter<std::vector<uint8_t>>;

void writeHeader(Writer& w, const MediaDatagram& d) {
  w.put(kMagic, 1);
  w.put(uint8_t(d.type), 1);
  w.put(uint64_t(d.sessionId), 8);
  w.put(d.linkSeq, 4);
  w.put(uint64_t(d.sentUs), 8);
}

}  // namespace

std::vector<uint8_t> MediaDatagram::encode() const {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + kMediaHeaderBytes + context.size() + payload.size());
  Writer w(out);
  writeHeader(w, *this);
  switch (type) {
    case Type::Audio:
    case Type::Video:
      w.put(uint16_t(seqId), 2);
      w.put(uint8_t((isIFrame ? kIFrame : 0) | (isThumb ? kThumb : 0)), 1);
      w.put(messageId, 4);
      w.put(fragment, 2);
      w.put(fragments, 2);
      w.put(uint16_t(context.size()), 2);
      w.append(context);
      w.append(payload);
      break;
    case Type::Ping:
    case Type::Pong:
      w.put(uint64_t(echoUs), 8);
      // Out-of-range values are clamped rather than refused, so what is sent always passes parse's
      // check that loss is at most 100.
      w.put(uint8_t(std::clamp(lossPercent, 0, 100)), 1);
      w.put(uint32_t(std::max(rttMs, 0)), 4);
      break;
    case Type::AppState:
      w.put(uint8_t((muted ? kMuted : 0) | (cameraOn ? kCameraOn : 0)), 1);
      break;
    case Type::AskForIFrame:
      w.put(isThumb ? kThumb : 0, 1);
      break;
    case Type::ViewRatio:
      // The ratio travels as ten-thousandths: 0.5 becomes 5000. Values outside 0..1 are clamped
      // first.
      w.put(uint16_t(std::lround(std::clamp(viewRatio, 0.0, 1.0) * 10000)), 2);
      break;
  }
  return out;
}

std::optional<MediaDatagram> MediaDatagram::parse(std::span<const uint8_t> bytes) {
  // No member sends more; larger ones would let the fragments a peer keeps pending grow without bound.
  if (bytes.size() > kMaxBytes) return std::nullopt;
  WireReader r(bytes);
  if (!r.has(kHeaderBytes) || r.get(1) != kMagic) return std::nullopt;
  MediaDatagram d;
  const uint8_t type = r.get(1);
  // Any byte outside the enum's 1..7 is refused before the cast, so d.type always names a real
  // case of the switch below.
  if (type < uint8_t(Type::Audio) || type > uint8_t(Type::ViewRatio)) return std::nullopt;
  d.type = Type(type);
  d.sessionId = int64_t(r.get(8));
  d.linkSeq = r.get(4);
  d.sentUs = int64_t(r.get(8));
  switch (d.type) {
    case Type::Audio:
    case Type::Video: {
      if (!r.has(kMediaHeaderBytes)) return std::nullopt;
      d.seqId = int16_t(r.get(2));
      const uint8_t flags = r.get(1);
      d.isIFrame = flags & kIFrame;
      d.isThumb = flags & kThumb;
      d.messageId = r.get(4);
      d.fragment = r.get(2);
      d.fragments = r.get(2);
      const uint16_t contextBytes = r.get(2);
      // These checks give the assembler its precondition: fragment is a valid index into a vector
      // of `fragments` slots.
      if (d.fragments == 0 || d.fragments > kMaxFragments || d.fragment >= d.fragments) return std::nullopt;
      // Only fragment 0 may carry context. The payload is whatever follows, so media bodies return
      // before the trailing-bytes check.
      if (!r.has(contextBytes) || (contextBytes > 0 && d.fragment != 0)) return std::nullopt;
      d.context = r.take(contextBytes);
      d.payload = r.rest();
      return d;
    }
    case Type::Ping:
    case Type::Pong:
      // echoUs 8 + lossPercent 1 + rttMs 4 bytes.
      if (!r.has(13)) return std::nullopt;
      d.echoUs = int64_t(r.get(8));
      d.lossPercent = r.get(1);
      d.rttMs = int32_t(std::min<uint32_t>(r.get(4), INT32_MAX));
      if (d.lossPercent > 100) return std::nullopt;
      break;
    case Type::AppState:
    case Type::AskForIFrame: {
      if (!r.has(1)) return std::nullopt;
      const uint8_t flags = r.get(1);
      d.muted = flags & kMuted;
      d.cameraOn = flags & kCameraOn;
      // isThumb is kept only for AskForIFrame; an AppState with that bit set reads as not thumb.
      d.isThumb = d.type == Type::AskForIFrame && (flags & kThumb);
      break;
    }
    case Type::ViewRatio: {
      if (!r.has(2)) return std::nullopt;
      const uint16_t ratio = r.get(2);
      if (ratio > 10000) return std::nullopt;
      d.viewRatio = ratio / 10000.0;
      break;
    }
  }
  // Every non-media body has a fixed size, so any leftover byte makes the datagram malformed.
  if (r.left() != 0) return std::nullopt;
  return d;
}

std::vector<std::vector<uint8_t>> fragmentMedia(const MediaDatagram& head, std::span<const uint8_t> context,
                                                std::span<const uint8_t> payload) {
  // 1200 - 22 - 13 = 1165 bytes of context and payload per datagram.
  const size_t room = MediaDatagram::kMaxBytes - kHeaderBytes - kMediaHeaderBytes;
  // Fragment 0 carries the context too, so the context must fit in one.
  if (context.size() > room) return {};
  const size_t firstRoom = room - context.size();
  const size_t rest = payload.size() > firstRoom ? payload.size() - firstRoom : 0;
  // Example: 100 bytes of context and 3000 of payload give firstRoom 1065, rest 1935 and count 1 +
  // 2 = 3, carrying 1065, 1165 and 770 bytes. An empty payload still yields one fragment.
  const size_t count = 1 + (rest + room - 1) / room;
  if (count > MediaDatagram::kMaxFragments) return {};
  std::vector<std::vector<uint8_t>> out;
  MediaDatagram d = head;
  d.fragments = uint16_t(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t take = std::min(i == 0 ? firstRoom : room, payload.size() - offset);
    d.fragment = uint16_t(i);
    d.context = i == 0 ? context : std::span<const uint8_t>();
    d.payload = payload.subspan(offset, take);
    offset += take;
    out.push_back(d.encode());
  }
  return out;
}

void setLinkSeq(std::vector<uint8_t>& datagram, uint32_t seq) {
  if (datagram.size() < kHeaderBytes) return;
  // Overwrites the four bytes at kLinkSeqOffset, most significant byte first, and leaves the rest
  // of the encoding untouched. A buffer shorter than the header is left alone.
  for (int i = 0; i < 4; ++i) datagram[kLinkSeqOffset + i] = uint8_t(seq >> (24 - 8 * i));
}

std::optional<FragmentAssembler::Message> FragmentAssembler::add(const MediaDatagram& f) {
  // A single-fragment message is copied out at once and never enters pending_.
  if (f.fragments == 1) {
    return Message{f.type,
                   f.seqId,
                   f.isIFrame,
                   f.isThumb,
                   {f.context.begin(), f.context.end()},
                   {f.payload.begin(), f.payload.end()}};
  }
  auto it = pending_.find(f.messageId);
  if (it == pending_.end()) {
    // A message older than every one held has been given up already.
    if (pending_.size() >= kMaxPending) {
      // pending_ is ordered by messageId, so begin() holds the smallest id, and the signed
      // difference of the wrapped ids decides. With 100 held and 98 arriving, 98 - 100 = -2 and
      // the fragment is dropped; otherwise the smallest entry is evicted to make room.
      if (static_cast<int32_t>(f.messageId - pending_.begin()->first) < 0) return std::nullopt;
      pending_.erase(pending_.begin());
    }
    Pending p;
    p.message = Message{f.type, f.seqId, f.isIFrame, f.isThumb, {}, {}};
    p.parts.resize(f.fragments);
    p.got.resize(f.fragments);
    it = pending_.emplace(f.messageId, std::move(p)).first;
  }
  Pending& p = it->second;
  // Fragments that disagree with the first of their message, or repeat one, are dropped.
  if (p.parts.size() != f.fragments || p.message.type != f.type) return std::nullopt;
  if (p.got[f.fragment]) return std::nullopt;
  p.got[f.fragment] = true;
  if (f.fragment == 0) p.message.context.assign(f.context.begin(), f.context.end());
  p.parts[f.fragment].assign(f.payload.begin(), f.payload.end());
  if (++p.received < f.fragments) return std::nullopt;
  Message done = std::move(p.message);
  // Parts are joined in fragment order, whatever order they arrived in.
  for (const auto& part : p.parts) done.payload.insert(done.payload.end(), part.begin(), part.end());
  pending_.erase(it);
  return done;
}

bool ReplayWindow::accept(uint32_t seq) {
  if (!seen_) {
    seen_ = true;
    highest_ = seq;
    bits_ = 1;
    return true;
  }
  // The difference wraps: seq 5 after a highest of 0xFFFFFFFE counts as 7 ahead.
  const int32_t ahead = static_cast<int32_t>(seq - highest_);
  if (ahead > 0) {
    // Shifting moves the new highest to bit 0. A jump of 64 or more keeps nothing of the old
    // window, and this branch also avoids shifting by the full width.
    bits_ = ahead >= 64 ? 1 : (bits_ << ahead) | 1;
    highest_ = seq;
    return true;
  }
  const uint32_t back = highest_ - seq;
  // Example: highest 100 with bits 1; then 103 makes bits 0b1001. Next, 101 is back 2 and is
  // accepted once, then refused the second time; 39 is back 64 and refused.
  if (back >= 64) return false;
  const uint64_t bit = uint64_t(1) << back;
  if (bits_ & bit) return false;
  bits_ |= bit;
  return true;
}

}  // namespace tlk::net
