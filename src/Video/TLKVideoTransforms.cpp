/*
 * Keeps one TLKVideoTransform per member in a map under one mutex, and keeps every member's copy
 * in step through JSON commands on the data channel. Local mirror changes edit the record and send
 * "change"; confirm sends the record as it stands; cancel and reset erase it and send only the op.
 * Incoming commands are parsed and checked against the transport session's member list. They then
 * either erase the target's record or overwrite its flags and matrix. Sending always happens after
 * the lock is released, because building a command reads the record again through transformOf,
 * which takes the same non-recursive mutex.
 */
#include "Video/TLKVideoTransforms.h"

#include <algorithm>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKDataEngine.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKTransportSession.h"

namespace tlk {

namespace {

// The only ops accepted from other members; any other string is refused.
constexpr const char* kOps[] = {"change", "confirm", "repeat", "cancel", "reset"};

// These ops carry no record: the sender leaves the fields out and the receiver erases the target's
// record.
bool removesRecord(const std::string& op) {
  return op == "cancel" || op == "reset";
}

bool isMember(const std::vector<int64_t>& members, int64_t uid) {
  return std::find(members.begin(), members.end(), uid) != members.end();
}

// A flag that is absent, or a JSON boolean; false for anything else (numbers included).
bool readFlag(const Dict& command, const char* key, std::optional<bool>& flag) {
  const Dict* value = dict::find(command, key);
  if (!value) return true;
  if (!value->is_boolean()) return false;
  flag = value->get<bool>();
  return true;
}

}  // namespace

TLKVideoTransforms::TLKVideoTransforms(TLKLogger& logger, std::shared_ptr<TLKDataEngine> dataEngine)
    : logger_(logger), dataEngine_(std::move(dataEngine)) {}

void TLKVideoTransforms::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  std::lock_guard lock(lock_);
  transportSession_ = std::move(session);
}

std::shared_ptr<TLKTransportSession> TLKVideoTransforms::session() const {
  std::lock_guard lock(lock_);
  return transportSession_;
}

template <typename Change>
void TLKVideoTransforms::update(int64_t uid, Change change) {
  std::lock_guard lock(lock_);
  // operator[] creates an empty record for a member without one, so every writer going through
  // update also creates the record.
  change(transformUids_[uid]);
}

bool TLKVideoTransforms::isMirrorHorizontalUid(int64_t uid) const {
  return transformOf(uid).value_or(TLKVideoTransform{}).mirrorHorizontal();
}

bool TLKVideoTransforms::isMirrorVerticalUid(int64_t uid) const {
  return transformOf(uid).value_or(TLKVideoTransform{}).mirrorVertical();
}

void TLKVideoTransforms::setMirrorHorizontal(bool mirror, int64_t uid) {
  update(uid, [&](TLKVideoTransform& t) {
    t.mh = mirror;
    // Each call mirrors the stored quadrilaterals once, whatever the new value of the flag.
    if (t.base) t.base = TLKQuadMirroredHorizontally(*t.base);
    if (t.perspective) t.perspective = TLKQuadMirroredHorizontally(*t.perspective);
  });
  // Sent only after update has released the lock, since sending locks again to read the record.
  sendVideoTransformCommandUid(uid, "change");
}

void TLKVideoTransforms::setMirrorVertical(bool mirror, int64_t uid) {
  update(uid, [&](TLKVideoTransform& t) {
    t.mv = mirror;
    if (t.base) t.base = TLKQuadMirroredVertically(*t.base);
    if (t.perspective) t.perspective = TLKQuadMirroredVertically(*t.perspective);
  });
  sendVideoTransformCommandUid(uid, "change");
}

void TLKVideoTransforms::confirmVideoTransformUid(int64_t uid) {
  sendVideoTransformCommandUid(uid, "confirm");
}

void TLKVideoTransforms::cancelVideoTransformUid(int64_t uid) {
  {
    std::lock_guard lock(lock_);
    // Erased before sending; the cancel command carries no fields, so nothing is read back.
    transformUids_.erase(uid);
  }
  sendVideoTransformCommandUid(uid, "cancel");
}

void TLKVideoTransforms::resetVideoTransformUid(int64_t uid) {
  {
    std::lock_guard lock(lock_);
    transformUids_.erase(uid);
  }
  sendVideoTransformCommandUid(uid, "reset");
}

void TLKVideoTransforms::setBaseRect(const TLKQuad& quad, int64_t uid) {
  update(uid, [&](TLKVideoTransform& t) { t.base = quad; });
}

TLKQuad TLKVideoTransforms::storeBaseRect(const TLKQuad& found, bool replace, int64_t uid) {
  std::lock_guard lock(lock_);
  TLKVideoTransform& t = transformUids_[uid];
  if (replace || !t.base) t.base = found;
  return *t.base;
}

std::optional<TLKQuad> TLKVideoTransforms::setPerspectiveRect(const TLKQuad& quad, int64_t uid) {
  std::lock_guard lock(lock_);
  auto it = transformUids_.find(uid);
  if (it == transformUids_.end() || !it->second.base) return std::nullopt;
  it->second.perspective = quad;
  return it->second.base;
}

void TLKVideoTransforms::setPerspectiveMatrix(const TLKMatrix3& matrix, int64_t uid) {
  update(uid, [&](TLKVideoTransform& t) { t.matrix = matrix; });
}

std::optional<TLKVideoTransform> TLKVideoTransforms::transformOf(int64_t uid) const {
  std::lock_guard lock(lock_);
  auto it = transformUids_.find(uid);
  if (it == transformUids_.end()) return std::nullopt;
  return it->second;
}

void TLKVideoTransforms::setActiveParticipants(const std::vector<int64_t>& uids) {
  std::shared_ptr<TLKTransportSession> transport;
  bool repeat = false;
  {
    std::lock_guard lock(lock_);
    // Records of members missing from uids are dropped.
    std::erase_if(transformUids_, [&](const auto& entry) { return !isMember(uids, entry.first); });
    transport = transportSession_;
    // Repeats only when the local member, whose uid is vuid, still has a record after the pruning.
    repeat = transport && transformUids_.count(transport->vuid());
  }
  // Sent outside the lock; if the record has gone in between, the send logs a warning and sends
  // nothing.
  if (repeat) sendVideoTransformCommandUid(transport->vuid(), "repeat");
}

void TLKVideoTransforms::removeAll() {
  std::lock_guard lock(lock_);
  transformUids_.clear();
}

void TLKVideoTransforms::sendVideoTransformCommandUid(int64_t uid, const std::string& op) {
  auto transport = session();
  Dict command = Dict::object();
  // Without a session the command goes out with opuid 0.
  command["opuid"] = transport ? transport->vuid() : 0;
  command["tuid"] = uid;
  command["op"] = op;
  if (!removesRecord(op)) {
    auto record = transformOf(uid);
    // A change, confirm or repeat for a member without a record sends nothing.
    if (!record) {
      TLK_LOG(logger_, TLKLogLevelWarning, "no transform for uid:%lld while send transform command", uid);
      return;
    }
    // Only fields that are set go out; the base and perspective quadrilaterals never leave this
    // member.
    if (record->mh) command["mh"] = *record->mh;
    if (record->mv) command["mv"] = *record->mv;
    if (record->matrix) command["matrix"] = TLKDictionaryFromMatrix3(*record->matrix);
  }
  std::string text;
  try {
    text = command.dump();
  } catch (const std::exception& e) {  // an op that is not UTF-8 text
    TLK_LOG(logger_, TLKLogLevelWarning, "error to serializing the json, %@", e.what());
    return;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "send video transform command:%@", command);
  // Without a data engine the command is built and logged but not sent.
  if (dataEngine_) {
    dataEngine_->sendData(std::vector<uint8_t>(text.begin(), text.end()),
                          TLKDataFrameContext{TLKDataFrameTypeVideoTransformCommand, 0});
  }
}

void TLKVideoTransforms::refuse(int64_t from, const char* reason) {
  TLK_LOG(logger_, TLKLogLevelWarning, "drop video transform command from:%lld, %@", from, reason);
}

void TLKVideoTransforms::onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from) {
  if (data.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "receive command with null data");
    return;
  }
  // Viewed in place with its exact length, so the bytes need no terminator.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::optional<Dict> parsed = dict::parse(text);
  TLK_LOG(logger_, TLKLogLevelInfo, "receive video transform command:%@ from:%lld", parsed, from);
  // Valid JSON that is not an object, such as an array, is refused with its own reason.
  if (!parsed || !parsed->is_object()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "error to deserializing the JSON data, %@ err:%@",
            TLKBytesDescription{data}, parsed ? "not a JSON object" : "not valid JSON");
    TLK_LOG(logger_, TLKLogLevelInfo, "video transform command json string:%@", text);
    return;
  }
  const Dict& command = *parsed;
  const auto tuid = dict::getInt64(command, "tuid");
  const auto opuid = dict::getInt64(command, "opuid");
  const auto op = dict::getString(command, "op");
  if (!tuid || !opuid || !op) return refuse(from, "opuid, tuid or op missing or ill-typed");
  if (std::find(std::begin(kOps), std::end(kOps), *op) == std::end(kOps)) return refuse(from, "unknown op");
  // Only a member may change how a member is shown, and only in its own name.
  auto transport = session();
  const std::vector<int64_t> members = transport ? transport->activeParticipants() : std::vector<int64_t>{};
  // A command from member 7 must carry opuid 7, and 7 must be in activeParticipants; with no
  // session the list is empty and every command is refused.
  if (*opuid != from || !isMember(members, from)) return refuse(from, "sender is not a member of the call");
  if (!isMember(members, *tuid)) return refuse(from, "tuid is not a member of the call");

  // A received cancel or reset only erases the local copy and sends nothing back.
  if (removesRecord(*op)) {
    std::lock_guard lock(lock_);
    transformUids_.erase(*tuid);
    return;
  }
  std::optional<bool> mh, mv;
  std::optional<TLKMatrix3> matrix;
  // All fields are checked before update, so one bad field leaves the stored record untouched.
  if (!readFlag(command, "mh", mh)) return refuse(from, "mh is not a boolean");
  if (!readFlag(command, "mv", mv)) return refuse(from, "mv is not a boolean");
  if (const Dict* m = dict::find(command, "matrix")) {
    if (!(matrix = TLKMatrix3FromDictionary(*m))) return refuse(from, "matrix is not 9 finite numbers");
  }
  // Overwrites flags and matrix as a whole: a field absent from the command clears the stored one.
  // The quadrilaterals are kept, or stay empty in a newly created record.
  update(*tuid, [&](TLKVideoTransform& t) {
    t.mh = mh;
    t.mv = mv;
    t.matrix = matrix;
  });
}

}  // namespace tlk
