// Whole boards on request: a member that joins late, or missed commands, asks another member for
// its elements with all their versions and both stacks; picture bytes follow one request each.
#include <algorithm>
#include <cmath>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKFixedPoint.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardPictureCache.h"
#include "Data/TLKWhiteboardSyncData.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKGzip.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Seconds after a board request at which it goes again while unanswered.
constexpr int kResendSeconds[] = {1, 3, 6, 10};

// The scroll offset over the view width, fixed point, truncated as peers read it.
int64_t truncatedFixed(double normalised) {
  // Truncates toward zero, turns NaN or infinity into 0, and clamps to the 32-bit signed range, so
  // an offset far off the board is sent as the nearest limit.
  const double scaled = std::trunc(normalised * kTLKFixedPointScale);
  if (!std::isfinite(scaled)) return 0;
  return static_cast<int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// An empty span when the command has no payload.
std::span<const uint8_t> payloadOf(const TLKWhiteboardCommand& c) {
  return c.data ? std::span<const uint8_t>(*c.data) : std::span<const uint8_t>();
}

// 0 when the entry is missing.
int64_t euidOf(const TLKWhiteboardCommand& c) {
  return dict::getInt64(c.dict(), wbkey::kEntryEuid).value_or(0);
}

// A board read from a reply, kept aside until all of it has been read.
struct ReceivedBoard {
  std::vector<std::shared_ptr<TLKWhiteboardElement>> elements;
  std::vector<std::shared_ptr<TLKWhiteboardCommand>> commands;
  std::vector<std::shared_ptr<TLKWhiteboardCommand>> redoCommands;
};

// Reads `count` items of a section; false, with `lengthWarning`, when the lengths do not add up.
template <typename Decode>
bool readItems(TLKSyncItemReader& reader, int32_t count, TLKLogger& logger, const char* lengthWarning,
               Decode decode) {
  // Stops at the first item whose length does not fit or whose decode fails; a count below 1 reads
  // nothing.
  for (int32_t i = 0; i < count; ++i) {
    std::span<const uint8_t> item;
    if (reader.item(item) != TLKSyncItemReader::Item::Ok) {
      TLK_LOG(logger, TLKLogLevelWarning, lengthWarning);
      return false;
    }
    if (!decode(item)) return false;
  }
  return true;
}

// The three sections of board data; false, with a warning, for data that is damaged anywhere.
bool readBoardData(std::span<const uint8_t> data, TLKLogger& logger, ReceivedBoard& out) {
  TLKSyncItemReader reader(data);
  // Sections go on while more than 4 bytes remain; 1 to 4 leftover bytes end the loop and then
  // fail the final check.
  while (reader.remaining() > 4) {
    // Each section opens with a tag and a count, and an unknown tag fails the whole board.
    const auto header = reader.header();
    // Counts are signed on the wire; below 1 the section is empty.
    const auto count = static_cast<int32_t>(header->count);
    bool ok = true;
    switch (header->tag) {
      case TLKWhiteboardSyncSectionElements:
        ok = readItems(reader, count, logger, "wb: incorrect len sync reply of elements", [&](auto item) {
          // One element that fails to decode fails the whole board, not just that item.
          auto e = TLKWhiteboardElement::initWithData(item, logger);
          if (!e) {
            TLK_LOG(logger, TLKLogLevelWarning, "wb: incorrect data for sync element, %@",
                    TLKBytesDescription{item});
            return false;
          }
          out.elements.push_back(std::move(e));
          return true;
        });
        break;
      case TLKWhiteboardSyncSectionUndoCommands:
      case TLKWhiteboardSyncSectionRedoCommands: {
        // The undo and redo stacks share one reader and differ only in destination and messages.
        const bool redo = header->tag == TLKWhiteboardSyncSectionRedoCommands;
        auto& into = redo ? out.redoCommands : out.commands;
        ok = readItems(reader, count, logger,
                       redo ? "wb: incorrect len sync reply of redo commands"
                            : "wb: incorrect len sync reply of commands",
                       [&](auto item) {
                         auto c = TLKWhiteboardCommand::initWithData(item, logger);
                         if (!c) {
                           TLK_LOG(logger, TLKLogLevelWarning,
                                   redo ? "wb: incorrect data for sync redo commands, %@"
                                        : "wb: incorrect data for sync commands, %@",
                                   TLKBytesDescription{item});
                           return false;
                         }
                         into.push_back(std::move(c));
                         return true;
                       });
        break;
      }
      default:
        TLK_LOG(logger, TLKLogLevelWarning, "wb: unknown sync data type %d", static_cast<int>(header->tag));
        return false;
    }
    if (!ok) return false;
  }
  // Board data ends with its last section; anything after it means the sizes do not add up.
  return reader.remaining() == 0;
}

}  // namespace

// Every command made here carries the wall-clock time in ms, this board's wbid and this member's
// uid.
TLKWhiteboard::CommandPtr TLKWhiteboard::newCommand(int32_t type) const {
  return TLKWhiteboardCommandBuilder{runtime_.clock().wallMs(), wbid_, uid_}.make(type);
}

// Records each recipient in the set that processSyncReply checks, keeping whole-board and picture
// requests apart, so a reply is taken only from a member that was asked.
void TLKWhiteboard::sendSyncRequest(const CommandPtr& request, int64_t to) {
  const bool wholeBoard = dict::getString(request->dict(), wbkey::kOp) == kTLKWhiteboardOpSyncAll;
  (wholeBoard ? askedForBoard_ : askedForPictures_).insert(to);
  sendCommand(request, to);
}

// Refused once synced. Otherwise it sends one request now and schedules four resends of the same
// request, each skipped once syncOk_ is set or the board is gone.
void TLKWhiteboard::syncFromUid(int64_t uid) {
  if (syncOk_) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: syncFromUid cancelled because its syncOk");
    return;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: syncFromUid:%lld wbid:%d", uid, wbid_);
  syncUid_ = uid;
  syncOk_ = false;
  auto request = newCommand(TLKWhiteboardCommandTypeSyncRequest);
  // The op marks a whole-board request; syncDataOfEid uses the picture op instead.
  request->dict()[wbkey::kOp] = kTLKWhiteboardOpSyncAll;
  sendSyncRequest(request, syncUid_);
  std::weak_ptr<TLKWhiteboard> weak = weak_from_this();
  for (int seconds : kResendSeconds) {
    runtime_.mainQueue().after(seconds, [weak, request, seconds] {
      auto self = weak.lock();
      if (!self || self->syncOk_) return;
      // Later retries go to whoever is active on the board.
      if (seconds > 1 && self->lastReceivedFromUid_ > 0) self->syncUid_ = self->lastReceivedFromUid_;
      TLK_LOG(self->logger_, TLKLogLevelInfo, "wb: resend sync request to: %lld after %d second",
              self->syncUid_, seconds);
      self->sendSyncRequest(request, self->syncUid_);
    });
  }
}

void TLKWhiteboard::syncDataOfEid(int32_t eid, int64_t uid, int32_t times) {
  TLK_LOG(logger_, TLKLogLevelInfo,
          "wb: send syncDataOfEid:%d withUid:%lld times:%d syncUid:%lld lastReceivedUid:%lld", eid, uid,
          times, syncUid_, lastReceivedFromUid_);
  // A retry (times above 1) redirects syncUid_ to the last sender; a first try needs a known
  // syncUid_.
  if (times > 1 && lastReceivedFromUid_ > 0) {
    syncUid_ = lastReceivedFromUid_;
  } else if (syncUid_ == 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: failed because of current syncUid == 0");
    return;
  }
  auto request = newCommand(TLKWhiteboardCommandTypeSyncRequest);
  request->dict()[wbkey::kOp] = kTLKWhiteboardOpSyncData;
  // A picture is named by its eid and, under the euid key, the uid of the member who made it.
  request->setEid(eid);
  request->dict()[wbkey::kEntryEuid] = uid;
  sendSyncRequest(request, syncUid_);
}

void TLKWhiteboard::processSyncRequest(const CommandPtr& command) {
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: processSyncRequest:%@", describe(*command));
  const auto op = dict::getString(command->dict(), wbkey::kOp);
  if (op == kTLKWhiteboardOpSyncAll) {
    answerSyncAll(command->uid());
  } else if (op == kTLKWhiteboardOpSyncData) {
    answerSyncPicture(*command, command->uid());
  } else {
    // Unknown ops are logged and ignored.
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: unknow sync op %@", op.value_or("(null)"));
  }
}

// Writes the elements, then the undo stack, then the redo stack, each as a section header with its
// count followed by its items. Items that fail to encode are left out, and the count is taken
// after encoding, so it matches what is kept.
std::vector<uint8_t> TLKWhiteboard::syncBoardData() {
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> items;
  items.reserve(elements_.size());
  for (const auto& e : elements_) {
    if (auto bytes = e->toData(logger_)) items.push_back(std::move(*bytes));
  }
  const auto appendSection = [&](uint8_t tag) {
    TLKAppendSyncSectionHeader(out, tag, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) TLKAppendSyncItem(out, item);
    items.clear();
  };
  appendSection(TLKWhiteboardSyncSectionElements);
  for (const auto* stack : {&commands_, &redoCommands_}) {
    for (const auto& c : *stack) {
      // Commands go without their payload; only the copy loses it, and the stack keeps its own.
      TLKWhiteboardCommand withoutPayload(*c);
      withoutPayload.data.reset();
      if (auto bytes = withoutPayload.toData(logger_)) items.push_back(std::move(*bytes));
    }
    appendSection(stack == &commands_ ? TLKWhiteboardSyncSectionUndoCommands
                                      : TLKWhiteboardSyncSectionRedoCommands);
  }
  return out;
}

// The reply carries the gzip of syncBoardData and the scroll offset, and goes only to the asker.
void TLKWhiteboard::answerSyncAll(int64_t to) {
  const auto data = syncBoardData();
  auto zipped = pxGzippedData(data);
  // When compression fails, no reply is sent and the asker's resends go on.
  if (!zipped) return;
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: send sync data:%d gzip:%d for %d elements, %d commands, %d redos",
          static_cast<int>(data.size()), static_cast<int>(zipped->size()), static_cast<int>(elements_.size()),
          static_cast<int>(commands_.size()), static_cast<int>(redoCommands_.size()));
  auto reply = newCommand(TLKWhiteboardCommandTypeSyncReply);
  reply->dict()[wbkey::kOp] = kTLKWhiteboardOpSyncAll;
  // The scroll offset travels as fractions of the view width.
  reply->dict()[wbkey::kOx] = truncatedFixed(contentOffset_.x / viewWidth_);
  reply->dict()[wbkey::kOy] = truncatedFixed(contentOffset_.y / viewWidth_);
  reply->data = std::move(*zipped);
  sendCommand(reply, to);
}

// Searches a group depth first, including nested groups, for the picture with this eid and uid.
// With clearCache, each group on the path to it loses its cached image.
TLKWhiteboardElement* TLKWhiteboard::findSubImageElementForEid(int32_t eid, int64_t uid,
                                                               TLKWhiteboardElement& group, bool clearCache) {
  if (!group.subElements) return nullptr;
  for (const auto& member : *group.subElements) {
    if (!member) continue;
    TLKWhiteboardElement* found = nullptr;
    if (member->type == TLKWhiteboardElementTypeImage && member->eid == eid && member->uid == uid) {
      found = member.get();
    } else if (member->type == TLKWhiteboardElementTypeCombination) {
      found = findSubImageElementForEid(eid, uid, *member, clearCache);
    }
    if (found) {
      // The group's cached drawing lacks the picture.
      if (clearCache) group.image = nullptr;
      return found;
    }
  }
  return nullptr;
}

namespace {

// A group is searched inside; any other element matches only if it is itself that picture.
TLKWhiteboardElement* pictureIn(TLKWhiteboardElement& e, int32_t eid, int64_t uid, bool clearCache) {
  if (e.type == TLKWhiteboardElementTypeCombination) {
    return TLKWhiteboard::findSubImageElementForEid(eid, uid, e, clearCache);
  }
  const bool match = e.type == TLKWhiteboardElementTypeImage && e.eid == eid && e.uid == uid;
  return match ? &e : nullptr;
}

}  // namespace

void TLKWhiteboard::answerSyncPicture(const TLKWhiteboardCommand& request, int64_t to) {
  const int32_t eid = request.eid();
  const int64_t euid = euidOf(request);
  // Answers with the first matching version that has bytes. Versions without bytes are skipped,
  // and if none has any, no reply is sent.
  for (const auto& e : elements_) {
    TLKWhiteboardElement* picture = pictureIn(*e, eid, euid, false);
    if (!picture) continue;
    if (!picture->data || picture->data->empty()) {
      TLK_LOG(logger_, TLKLogLevelInfo,
              "wb: error send sync data of image:%d for eid:%d euid:%lld for no data", 0, eid, euid);
      continue;
    }
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: send sync data of image:%d for eid:%d euid:%lld",
            static_cast<int>(picture->data->size()), eid, euid);
    auto reply = newCommand(TLKWhiteboardCommandTypeSyncReply);
    reply->dict()[wbkey::kOp] = kTLKWhiteboardOpSyncData;
    reply->setEid(eid);
    reply->dict()[wbkey::kEntryEuid] = euid;
    // The reply carries the picture's bytes under the same eid and euid, so the asker can find the
    // matching element.
    reply->data = *picture->data;
    sendCommand(reply, to);
    return;
  }
}

void TLKWhiteboard::processSyncReply(const CommandPtr& command) {
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: processSyncReply:%@", describe(*command));
  const auto op = dict::getString(command->dict(), wbkey::kOp);
  if (op != kTLKWhiteboardOpSyncAll && op != kTLKWhiteboardOpSyncData) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: unknow sync reply op %@", op.value_or("(null)"));
    return;
  }
  const bool wholeBoard = op == kTLKWhiteboardOpSyncAll;
  // A board or picture only ever comes from a member that was asked for it; a second board after
  // the first would throw away what happened since.
  if (!(wholeBoard ? askedForBoard_ : askedForPictures_).contains(command->uid())) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused sync reply from:%lld which was not asked",
            command->uid());
    return;
  }
  // A whole board is taken only until syncOk_ is set; picture replies are taken at any time.
  if (wholeBoard && syncOk_) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused sync reply from:%lld because the board is synchronised",
            command->uid());
    return;
  }
  if (wholeBoard) {
    applySyncAll(*command);
  } else {
    applySyncPicture(*command);
  }
}

// Only a payload that inflates within kTLKMaxInflatedBoardBytes and reads cleanly replaces the
// board.
void TLKWhiteboard::applySyncAll(const TLKWhiteboardCommand& reply) {
  const auto zipped = payloadOf(reply);
  std::vector<uint8_t> data;
  ReceivedBoard received;
  if (!zipped.empty()) {
    auto inflated = pxGunzippedData(zipped, kTLKMaxInflatedBoardBytes);
    // A damaged board changes nothing here and the request goes on until a good one arrives.
    if (!inflated || !readBoardData(*inflated, logger_, received)) {
      TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused damaged sync reply from:%lld, gzip:%ld", reply.uid(),
              static_cast<long>(zipped.size()));
      return;
    }
    data = std::move(*inflated);
  }
  // An empty payload still scrolls, reports the page and sets syncOk_, leaving elements and stacks
  // as they are.
  const ui::Point offset = TLKReadScrollOffset(reply.dict(), viewWidth_);
  scrollToOffset(offset, false);
  reportPageOfOffsetY(offset.y);
  if (!data.empty()) {
    // Each received element is tied to this board before the list is replaced, which also keeps
    // currentEid_ past this member's own eids.
    for (const auto& e : received.elements) adopt(e);
    elements_.assign(std::move(received.elements));
    mayHoldUndone_ = true;
    // What pointed into the old list is gone with it.
    peersActiveElements_.clear();
    mySelectedElements_.clear();
    commands_ = std::move(received.commands);
    redoCommands_ = std::move(received.redoCommands);
    // Undo and redo availability follow the received stacks.
    canUndo_ = !commands_.empty();
    canRedo_ = !redoCommands_.empty();
    // The whole display cache is rebuilt from the new list.
    display_->redrawAll();
    display_->drawCell();
  }
  TLK_LOG(logger_, TLKLogLevelInfo,
          "wb: receive sync data:%ld gzip:%ld received, %d elements, %d commands, %d redos",
          static_cast<long>(data.size()), static_cast<long>(zipped.size()),
          static_cast<int>(elements_.size()), static_cast<int>(commands_.size()),
          static_cast<int>(redoCommands_.size()));
  // Set even for an empty board, which ends the resends and refuses any later board.
  syncOk_ = true;
}

// Stores the bytes in every version that holds this picture, not just the first, and clears its
// decoded image. Only versions still active are redrawn and written to the cache.
void TLKWhiteboard::applySyncPicture(const TLKWhiteboardCommand& reply) {
  const int32_t eid = reply.eid();
  const int64_t euid = euidOf(reply);
  const auto bytes = payloadOf(reply);
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: receive sync data of image:%ld for eid:%d euid:%lld",
          static_cast<long>(bytes.size()), eid, euid);
  if (bytes.empty()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: sync data of image with len == 0");
    return;
  }
  for (const auto& e : elements_) {
    TLKWhiteboardElement* picture = pictureIn(*e, eid, euid, true);
    if (!picture) continue;
    picture->data = std::make_shared<TLKWhiteboardElement::Bytes>(bytes.begin(), bytes.end());
    picture->image = nullptr;
    if (!e->isActive()) continue;
    display_->redrawCacheForDirtyRect(e->rectWithOffset());
    display_->drawCell();
    // Without a temporary directory there is no cache, and nothing is written anywhere else.
    if (tmpPath_.empty()) continue;
    const auto path = TLKPictureCachePath(tmpPath_, sessionId_, wbid_, picture->uid, picture->eid);
    // A failed cache write only skips the log line.
    if (TLKWriteFileAtomically(path, bytes)) {
      TLK_LOG(logger_, TLKLogLevelInfo, "wb: receive sync data of image, save image cache:%@", path.string());
    }
  }
}

// Points the element at this board. When it is this member's own element and its eid is at or past
// currentEid_, currentEid_ moves to what TLKPastedEid gives for that eid and one element, so new
// elements do not reuse it.
void TLKWhiteboard::adopt(const ElementPtr& e) {
  e->whiteboard = weak_from_this();
  if (e->uid == uid_ && e->eid >= currentEid_) {
    currentEid_ = TLKPastedEid(e->eid, 1);
  }
}

}  // namespace tlk
