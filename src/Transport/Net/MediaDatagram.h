#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tlk::net {

// What members of a call send each other over their ICE links. Every datagram names the session and
// numbers itself per link (loss, replays) and carries the sender's monotonic send time (jitter).
// A media message larger than one datagram travels in fragments.
struct MediaDatagram {
  enum class Type : uint8_t {
    Audio = 1,
    Video = 2,
    Ping = 3,
    Pong = 4,
    AppState = 5,
    AskForIFrame = 6,
    ViewRatio = 7
  };
  // Room for the fragments of a message within common path MTUs, relay headers included.
  static constexpr size_t kMaxBytes = 1200;
  // Fragments of one message at most: a key frame of a few hundred kilobytes fits.
  static constexpr uint16_t kMaxFragments = 1024;

  Type type = Type::Audio;
  int64_t sessionId = 0;
  uint32_t linkSeq = 0;
  int64_t sentUs = 0;

  // Audio and Video: a fragment of message `messageId`. The context travels with fragment 0.
  int16_t seqId = 0;
  bool isIFrame = false, isThumb = false;
  uint32_t messageId = 0;
  uint16_t fragment = 0, fragments = 1;
  std::span<const uint8_t> context, payload;

  // Ping and Pong: the ping's send time echoed, the loss in percent the sender measured of the
  // receiver's packets in its last second, and the round trip it measured.
  int64_t echoUs = 0;
  int32_t lossPercent = 0, rttMs = 0;

  // AppState, AskForIFrame (isThumb) and ViewRatio (share of a screen, 0..1).
  bool muted = false, cameraOn = false;
  double viewRatio = 0;

  std::vector<uint8_t> encode() const;
  // None for anything that is not a whole, well-formed datagram of at most kMaxBytes. The spans point
  // into `bytes`.
  static std::optional<MediaDatagram> parse(std::span<const uint8_t> bytes);
};

// Splits a media message into datagrams; `head` gives the fields every fragment shares. None when
// the message needs more than kMaxFragments or its context does not fit in one datagram.
std::vector<std::vector<uint8_t>> fragmentMedia(const MediaDatagram& head, std::span<const uint8_t> context,
                                                std::span<const uint8_t> payload);
// Numbers an encoded datagram for one link, so that one encoding serves every member.
void setLinkSeq(std::vector<uint8_t>& datagram, uint32_t seq);

// Puts a member's fragmented messages back together. Holds a few incomplete messages at once; the
// oldest goes when a newer one needs room (its lost fragment will not come).
class FragmentAssembler {
 public:
  static constexpr size_t kMaxPending = 8;
  struct Message {
    MediaDatagram::Type type;
    int16_t seqId;
    bool isIFrame, isThumb;
    std::vector<uint8_t> context, payload;
  };
  std::optional<Message> add(const MediaDatagram& fragment);

 private:
  struct Pending {
    Message message;
    std::vector<std::vector<uint8_t>> parts;
    std::vector<bool> got;
    uint16_t received = 0;
  };
  std::map<uint32_t, Pending> pending_;
};

// Refuses a link sequence number seen before or too old to tell (a replayed datagram).
class ReplayWindow {
 public:
  bool accept(uint32_t seq);

 private:
  bool seen_ = false;
  uint32_t highest_ = 0;
  uint64_t bits_ = 0;  // bit i: highest_ - i arrived
};

}  // namespace tlk::net
