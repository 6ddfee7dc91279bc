/*
 * Keeps each command as a Dict of named values plus an optional payload. Converts it to and from
 * the JSON-frame wire form and the keyed archive form. Typed getters read the Dict with a default
 * of 0. Rect and transform values go through fixed-point integers. timestamp_ mirrors "ts": both
 * paths that replace the Dict (initWithData, initWithCoder) reread it, and setTimestamp writes
 * both.
 */
#include "Data/TLKWhiteboardCommand.h"

#include <cmath>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKFixedPoint.h"
#include "Data/TLKJsonFrame.h"
#include "Data/TLKKeyedArchive.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// NaN and infinities become 0 here instead of reaching TLKFixedFromDouble.
int32_t fixed(double v) {
  return std::isfinite(v) ? TLKFixedFromDouble(v) : 0;
}

// A missing key, or one that is not a 32-bit integer, gives 0.0; otherwise the stored integer is
// divided by kTLKFixedPointScale.
double fromFixed(const Dict& d, const char* key) {
  const auto v = dict::getInt<int32_t>(d, key);
  return v ? *v / kTLKFixedPointScale : 0.0;
}

}  // namespace

TLKWhiteboardCommand::TLKWhiteboardCommand() : dict_(std::make_unique<Dict>(Dict::object())) {}

TLKWhiteboardCommand::TLKWhiteboardCommand(int64_t nowMs) : TLKWhiteboardCommand() {
  setTimestamp(nowMs);
}

// The Dict is copied into a new allocation, so edits to one copy never reach the other.
// pairedCommand is a shared_ptr, so both copies point at the same paired command.
TLKWhiteboardCommand::TLKWhiteboardCommand(const TLKWhiteboardCommand& other)
    : data(other.data),
      pairedCommand(other.pairedCommand),
      dict_(std::make_unique<Dict>(*other.dict_)),
      timestamp_(other.timestamp_) {}

// Assigns into the existing dict_ rather than replacing it; the self check avoids copying a Dict
// onto itself.
TLKWhiteboardCommand& TLKWhiteboardCommand::operator=(const TLKWhiteboardCommand& other) {
  if (this != &other) {
    data = other.data;
    pairedCommand = other.pairedCommand;
    *dict_ = *other.dict_;
    timestamp_ = other.timestamp_;
  }
  return *this;
}

TLKWhiteboardCommand::~TLKWhiteboardCommand() = default;

// The frame header becomes the whole Dict and timestamp_ is taken from its "ts". A zero-length
// payload leaves data absent, so it reads back the same as no payload.
std::shared_ptr<TLKWhiteboardCommand> TLKWhiteboardCommand::initWithData(std::span<const uint8_t> bytes,
                                                                         TLKLogger& logger) {
  auto frame = TLKReadJsonFrame(bytes, logger);
  if (!frame) return nullptr;
  // new rather than make_shared, because the default constructor is private.
  auto c = std::shared_ptr<TLKWhiteboardCommand>(new TLKWhiteboardCommand());
  *c->dict_ = std::move(frame->header);
  c->timestamp_ = c->timestamp();
  if (!frame->payload.empty()) c->data.emplace(frame->payload.begin(), frame->payload.end());
  return c;
}

// An absent payload is written as an empty span, so no data and empty data give identical bytes.
std::optional<std::vector<uint8_t>> TLKWhiteboardCommand::toData(TLKLogger& logger) const {
  return TLKWriteJsonFrame(*dict_, data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>(),
                           logger);
}

std::optional<std::string> TLKWhiteboardCommand::toString(TLKLogger& logger) const {
  auto text = TLKJsonText(*dict_, logger);
  if (!text) return std::nullopt;
  // "(null)" marks an absent payload, which keeps it apart from an empty one in logs.
  return *text + "; payload:" + (data ? TLKBytesDescription{*data}.description() : std::string("(null)"));
}

// A missing "dict" key leaves the empty object from the constructor, so every getter then reads 0.
std::shared_ptr<TLKWhiteboardCommand> TLKWhiteboardCommand::initWithCoder(const TLKKeyedUnarchiver& coder) {
  auto c = std::shared_ptr<TLKWhiteboardCommand>(new TLKWhiteboardCommand());
  if (auto d = coder.decodeDictionary("dict")) *c->dict_ = std::move(*d);
  c->timestamp_ = c->timestamp();
  c->data = coder.decodeBytes("data");
  return c;
}

// "data" is written only when present, matching the optional decodeBytes in initWithCoder.
void TLKWhiteboardCommand::encodeWithCoder(TLKKeyedArchiver& coder) const {
  coder.encodeDictionary("dict", *dict_);
  if (data) coder.encodeBytes("data", *data);
}

int32_t TLKWhiteboardCommand::command() const {
  return dict::getInt<int32_t>(*dict_, "c").value_or(0);
}
void TLKWhiteboardCommand::setCommand(int32_t v) {
  (*dict_)["c"] = v;
}
int32_t TLKWhiteboardCommand::etype() const {
  return dict::getInt<int32_t>(*dict_, "et").value_or(0);
}
void TLKWhiteboardCommand::setEtype(int32_t v) {
  (*dict_)["et"] = v;
}
int32_t TLKWhiteboardCommand::wbid() const {
  return dict::getInt<int32_t>(*dict_, "wbid").value_or(0);
}
void TLKWhiteboardCommand::setWbid(int32_t v) {
  (*dict_)["wbid"] = v;
}
int64_t TLKWhiteboardCommand::uid() const {
  return dict::getInt64(*dict_, "uid").value_or(0);
}
void TLKWhiteboardCommand::setUid(int64_t v) {
  (*dict_)["uid"] = v;
}
int32_t TLKWhiteboardCommand::eid() const {
  return dict::getInt<int32_t>(*dict_, "eid").value_or(0);
}
void TLKWhiteboardCommand::setEid(int32_t v) {
  (*dict_)["eid"] = v;
}
int32_t TLKWhiteboardCommand::eoe() const {
  return dict::getInt<int32_t>(*dict_, "eoe").value_or(0);
}
void TLKWhiteboardCommand::setEoe(int32_t v) {
  (*dict_)["eoe"] = v;
}
// Reads the Dict, not timestamp_, so it reflects any direct edit of dict().
int64_t TLKWhiteboardCommand::timestamp() const {
  return dict::getInt64(*dict_, "ts").value_or(0);
}

void TLKWhiteboardCommand::setTimestamp(int64_t v) {
  (*dict_)["ts"] = v;
  timestamp_ = v;
}

// Each field is decoded separately: a command with only "rx" and "rw" gives a rect with y and
// height 0.
ui::Rect TLKWhiteboardCommand::rect() const {
  return ui::Rect::make(fromFixed(*dict_, "rx"), fromFixed(*dict_, "ry"), fromFixed(*dict_, "rw"),
                        fromFixed(*dict_, "rh"));
}

// Example: a NaN width is stored as 0, so rect() reads back a zero-width rect.
void TLKWhiteboardCommand::setRect(const ui::Rect& r) {
  (*dict_)["rx"] = fixed(r.x());
  (*dict_)["ry"] = fixed(r.y());
  (*dict_)["rw"] = fixed(r.width());
  (*dict_)["rh"] = fixed(r.height());
}

// Only a missing "transform" gives the identity. A present object lacking "a" reads a as 0, not 1.
ui::AffineTransform TLKWhiteboardCommand::transform() const {
  const Dict* t = dict::getObject(*dict_, "transform");
  if (!t) return ui::AffineTransform::identity();
  return {fromFixed(*t, "a"), fromFixed(*t, "b"),  fromFixed(*t, "c"),
          fromFixed(*t, "d"), fromFixed(*t, "tx"), fromFixed(*t, "ty")};
}

void TLKWhiteboardCommand::setTransform(const ui::AffineTransform& t) {
  (*dict_)["transform"] = Dict{{"a", fixed(t.a)}, {"b", fixed(t.b)},   {"c", fixed(t.c)},
                               {"d", fixed(t.d)}, {"tx", fixed(t.tx)}, {"ty", fixed(t.ty)}};
}

int64_t TLKWhiteboardCommand::pairedTimestamp() const {
  return dict::getInt64(*dict_, "pts").value_or(0);
}
void TLKWhiteboardCommand::setPairedTimestamp(int64_t v) {
  (*dict_)["pts"] = v;
}
int32_t TLKWhiteboardCommand::undoable() const {
  return dict::getInt<int32_t>(*dict_, "undo").value_or(0);
}
void TLKWhiteboardCommand::setUndoable(int32_t v) {
  (*dict_)["undo"] = v;
}

}  // namespace tlk
