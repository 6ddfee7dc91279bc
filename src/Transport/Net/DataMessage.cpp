#include "Transport/Net/DataMessage.h"

namespace tlk::net {

namespace {

void put(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char(uint8_t(v >> (8 * i))));
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool has(size_t n) const { return in_.size() - pos_ >= n; }
  uint64_t get(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(in_[pos_++]);
    return v;
  }
  std::string take(size_t n) {
    std::string out(in_.substr(pos_, n));
    pos_ += n;
    return out;
  }
  size_t left() const { return in_.size() - pos_; }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

constexpr size_t kMessageHead = 8 + 8 + 8 + 8 + 2 + 2 + 2 + 4 + 4;

void encodeInto(std::string& out, const DataMessage& m) {
  put(out, uint64_t(m.sessionId), 8);
  put(out, uint64_t(m.from), 8);
  put(out, m.id, 8);
  put(out, uint64_t(m.to), 8);
  put(out, uint16_t(m.seqId), 2);
  put(out, m.part, 2);
  put(out, m.parts, 2);
  put(out, m.context.size(), 4);
  put(out, m.data.size(), 4);
  out += m.context;
  out += m.data;
}

// Lengths are checked against what is left before anything is taken.
std::optional<DataMessage> readMessage(Reader& r) {
  if (!r.has(kMessageHead)) return std::nullopt;
  DataMessage m;
  m.sessionId = int64_t(r.get(8));
  m.from = int64_t(r.get(8));
  m.id = r.get(8);
  m.to = int64_t(r.get(8));
  m.seqId = int16_t(r.get(2));
  m.part = uint16_t(r.get(2));
  m.parts = uint16_t(r.get(2));
  if (m.parts == 0 || m.part >= m.parts) return std::nullopt;
  const uint64_t contextBytes = r.get(4), dataBytes = r.get(4);
  if (!r.has(contextBytes + dataBytes)) return std::nullopt;
  m.context = r.take(contextBytes);
  m.data = r.take(dataBytes);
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
  Reader r(bytes);
  auto m = readMessage(r);
  return m && r.left() == 0 ? m : std::nullopt;
}

std::string DataFetch::encode() const {
  std::string out;
  put(out, uint64_t(sessionId), 8);
  put(out, fromNow ? 1 : 0, 1);
  put(out, after, 8);
  return out;
}

std::optional<DataFetch> DataFetch::parse(std::string_view bytes) {
  Reader r(bytes);
  if (bytes.size() != 17) return std::nullopt;
  DataFetch f;
  f.sessionId = int64_t(r.get(8));
  const uint64_t mode = r.get(1);
  if (mode > 1) return std::nullopt;
  f.fromNow = mode == 1;
  f.after = r.get(8);
  return f;
}

std::string DataBatch::encode() const {
  std::string out;
  put(out, last, 8);
  put(out, messages.size(), 4);
  for (const auto& m : messages) encodeInto(out, m);
  return out;
}

std::optional<DataBatch> DataBatch::parse(std::string_view bytes) {
  Reader r(bytes);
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
  return r.left() == 0 ? std::optional<DataBatch>(std::move(b)) : std::nullopt;
}

}  // namespace tlk::net
