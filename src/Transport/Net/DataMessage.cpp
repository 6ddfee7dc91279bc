/*
 * Encodes and decodes the data channel's binary frames with WireWriter and WireReader. A message
 * is a fixed 46-byte head of ids, part numbers and two lengths, followed by its context and data.
 * A fetch is exactly 17 bytes. A batch is its last sequence and a message count, followed by that
 * many messages. Every parse must consume the whole input: a short, malformed or over-long input
 * gives none.
 */
#include "Transport/Net/DataMessage.h"

#include "Transport/Net/WireBytes.h"

namespace tlk::net {

namespace {

// The byte run as a string, which the message keeps.
std::string text(std::span<const uint8_t> run) {
  return std::string(run.begin(), run.end());
}

// 46 bytes: session, sender, id and recipient at 8 each; sequence, part and parts at 2 each; and
// the two lengths at 4 each.
constexpr size_t kMessageHead = 8 + 8 + 8 + 8 + 2 + 2 + 2 + 4 + 4;

void encodeInto(std::string& out, const DataMessage& m) {
  WireWriter w(out);
  w.put(uint64_t(m.sessionId), 8);
  w.put(uint64_t(m.from), 8);
  w.put(m.id, 8);
  w.put(uint64_t(m.to), 8);
  w.put(uint16_t(m.seqId), 2);
  w.put(m.part, 2);
  w.put(m.parts, 2);
  w.put(m.context.size(), 4);
  w.put(m.data.size(), 4);
  w.append(m.context);
  w.append(m.data);
}

// Lengths are checked against what is left before anything is taken.
std::optional<DataMessage> readMessage(WireReader& r) {
  if (!r.has(kMessageHead)) return std::nullopt;
  DataMessage m;
  m.sessionId = int64_t(r.get(8));
  m.from = int64_t(r.get(8));
  m.id = r.get(8);
  m.to = int64_t(r.get(8));
  // The two-byte field is read back as signed, so a seqId of -1 goes out as 65535 and comes back
  // as -1.
  m.seqId = int16_t(r.get(2));
  m.part = uint16_t(r.get(2));
  m.parts = uint16_t(r.get(2));
  // A part number must be below a nonzero count: part 2 of 2 is refused, and part 1 of 2 is the
  // last part.
  if (m.parts == 0 || m.part >= m.parts) return std::nullopt;
  const uint64_t contextBytes = r.get(4), dataBytes = r.get(4);
  // Both lengths together must fit in what is left, so nothing is taken past the end.
  if (!r.has(contextBytes + dataBytes)) return std::nullopt;
  m.context = text(r.take(contextBytes));
  m.data = text(r.take(dataBytes));
  return m;
}

}  // namespace

std::string DataMessage::encode() const {
  std::string out;
  out.reserve(kMessageHead + context.size() + data.size());
  encodeInto(out, *this);
  return out;
}

std::optional<DataMessage> DataMessage::parse(std::string_view bytes) {
  WireReader r(bytes);
  auto m = readMessage(r);
  // Any bytes after the single message make the whole parse fail.
  return m && r.left() == 0 ? m : std::nullopt;
}

std::string DataFetch::encode() const {
  std::string out;
  WireWriter w(out);
  w.put(uint64_t(sessionId), 8);
  w.put(fromNow ? 1 : 0, 1);
  w.put(after, 8);
  return out;
}

std::optional<DataFetch> DataFetch::parse(std::string_view bytes) {
  WireReader r(bytes);
  // 8 bytes for the session, 1 for the mode and 8 for the sequence.
  if (bytes.size() != 17) return std::nullopt;
  DataFetch f;
  f.sessionId = int64_t(r.get(8));
  const uint64_t mode = r.get(1);
  // Only 0 and 1 are valid mode bytes.
  if (mode > 1) return std::nullopt;
  f.fromNow = mode == 1;
  f.after = r.get(8);
  return f;
}

std::string DataBatch::encode() const {
  std::string out;
  WireWriter w(out);
  w.put(last, 8);
  w.put(messages.size(), 4);
  for (const auto& m : messages) encodeInto(out, m);
  return out;
}

std::optional<DataBatch> DataBatch::parse(std::string_view bytes) {
  WireReader r(bytes);
  if (!r.has(12)) return std::nullopt;
  DataBatch b;
  b.last = r.get(8);
  const uint64_t count = r.get(4);
  // Each message takes its head at least: a count the bytes cannot hold is refused before reserving.
  if (count > r.left() / kMessageHead) return std::nullopt;
  b.messages.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    auto m = readMessage(r);
    if (!m) return std::nullopt;
    b.messages.push_back(std::move(*m));
  }
  // Bytes left over after the counted messages make the whole batch fail.
  return r.left() == 0 ? std::optional<DataBatch>(std::move(b)) : std::nullopt;
}

}  // namespace tlk::net
