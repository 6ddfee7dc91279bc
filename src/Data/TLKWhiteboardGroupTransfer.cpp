// Pushing a whole board: a member loads a store file (or the elements of a dictionary) and sends
// the elements to everybody as `GroupElements` pieces; receivers replace their board with them.
#include <functional>
#include <string_view>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Data/TLKWhiteboardSyncData.h"
#include "Runtime/Dict.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKGzip.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

constexpr int32_t kLoadAction = 21;
// Pieces of one push leave this far apart.
constexpr double kPieceSpacingSeconds = 0.1;
// "eoe" of a piece: the push's first piece carries what receivers remove first.
constexpr int32_t kRemoveAll = -2;
constexpr int32_t kRemoveSendersOwn = -3;
constexpr int32_t kMiddlePiece = 0;
constexpr int32_t kLastPiece = 1;

// A piece is identified by its compressed bytes, so a repeat of the same piece within a push can
// be refused.
size_t hashOf(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The elements of a piece; false, with a warning, when any of it is damaged.
bool readGroupItems(std::span<const uint8_t> data, TLKLogger& logger,
                    std::vector<std::shared_ptr<TLKWhiteboardElement>>& out) {
  // Elements read before a damaged item stay in out, but the caller drops the whole piece when
  // this returns false.
  TLKSyncItemReader reader(data);
  while (reader.remaining() > 0) {
    std::span<const uint8_t> item;
    if (reader.item(item) != TLKSyncItemReader::Item::Ok) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: incorrect len for group element");
      return false;
    }
    auto e = TLKWhiteboardElement::initWithData(item, logger);
    if (!e) {
      TLK_LOG(logger, TLKLogLevelWarning, "wb: incorrect data for group element, %@",
              TLKBytesDescription{item});
      return false;
    }
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace

// The digest check must pass before the JSON is parsed, and the store file must hold an "Element"
// array at its top level.
bool TLKWhiteboard::loadElements(std::span<const uint8_t> storeFile, int32_t loadMode) {
  actionReport_->handleLocalAction(kLoadAction);
  const auto check = TLKCheckStoreFile(storeFile, storeCheckString_);
  if (!check.ok()) {
    TLK_LOG(logger_, TLKLogLevelError, "wb: Load Elements md5 check error: %@ %@", check.computedDigest,
            check.storedDigest);
    return false;
  }
  const auto json = dict::parse(check.json);
  const Dict* list = json ? dict::getArray(*json, "Element") : nullptr;
  if (!list) {
    TLK_LOG(logger_, TLKLogLevelError, "wb: Element to json error: %@",
            TLKBytesDescription{
                std::span(reinterpret_cast<const uint8_t*>(check.json.data()), check.json.size())});
    return false;
  }
  return loadElementList(*list, loadMode);
}

// Here the list sits under "Whiteboard" and then "Element", one level deeper than in a store file.
bool TLKWhiteboard::loadElements(const Dict& input, int32_t loadMode) {
  actionReport_->handleLocalAction(kLoadAction);
  if (!input.is_object()) {
    TLK_LOG(logger_, TLKLogLevelError, "wb: Load Element type error: %@", std::string(input.type_name()));
    return false;
  }
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: Load Elements : %@",
          input.dump(-1, ' ', false, Dict::error_handler_t::replace));
  const Dict* board = dict::getObject(input, "Whiteboard");
  const Dict* list = board ? dict::getArray(*board, "Element") : nullptr;
  if (!list) {
    TLK_LOG(logger_, TLKLogLevelError, "wb: Load Elements error");
    return false;
  }
  return loadElementList(*list, loadMode);
}

bool TLKWhiteboard::loadElementList(const Dict& list, int32_t loadMode) {
  // Scrolls to the top and removes what loadMode asks for. It then gives every loaded element this
  // board's ids and a fresh eid, appends it, and pushes all loaded elements to the others.
  scrollToOffset({0, 0}, true);
  // marker stays kRemoveAll for any loadMode other than kLoadModeReplaceOwn, so receivers of such
  // a push clear their whole board.
  int32_t marker = kRemoveAll;
  if (loadMode == kLoadModeReplaceAll) {
    removeFromBoard([](const TLKWhiteboardElement&) { return true; });
  } else if (loadMode == kLoadModeReplaceOwn) {
    removeFromBoard([this](const TLKWhiteboardElement& e) { return e.uid == uid_; });
    marker = kRemoveSendersOwn;
  }
  std::vector<ElementPtr> loaded;
  for (const Dict& json : list) {
    auto e = TLKWhiteboardElement::initWithJson(json, logger_);
    // Ids from the file are not kept: each element takes this user, this board and the next eid in
    // turn.
    e->uid = uid_;
    e->wbid = wbid_;
    e->whiteboard = weak_from_this();
    e->eid = currentEid_;
    currentEid_ = TLKPastedEid(currentEid_, 1);
    // A zero status becomes Normal before the active check, so such an element is kept.
    if (e->status == 0) e->status = TLKWhiteboardElementStatusNormal;
    if (!e->isActive()) {
      TLK_LOG(logger_, TLKLogLevelWarning,
              "wb: element status is invalid copy, dont needed here, its error of who created the file");
      continue;
    }
    // Members of a group get new ids as well, drawn from the same eid sequence after the group's
    // own eid.
    if (e->type == TLKWhiteboardElementTypeCombination) resetAllIdForCombinationElement(*e);
    elements_.append(e);
    loaded.push_back(std::move(e));
  }
  display_->redrawAll();
  display_->drawCell();
  sendGroupElements(loaded, marker);
  return true;
}

void TLKWhiteboard::removeFromBoard(const std::function<bool(const TLKWhiteboardElement&)>& remove) {
  elements_.removeIf(remove);
  // The selection is pruned with the same predicate, so no removed element stays selected.
  std::erase_if(mySelectedElements_, [&](const ElementPtr& e) { return remove(*e); });
}

void TLKWhiteboard::resetAllIdForCombinationElement(TLKWhiteboardElement& group) {
  if (group.type != TLKWhiteboardElementTypeCombination) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: cannot reset id for not combination element");
    return;
  }
  if (!group.subElements) return;
  for (const auto& member : *group.subElements) {
    // A nested group is only recursed into; its own ids are not reset, and only non-group members
    // get new ids.
    if (member->type == TLKWhiteboardElementTypeCombination) {
      resetAllIdForCombinationElement(*member);
      continue;
    }
    member->uid = uid_;
    member->wbid = wbid_;
    member->whiteboard = weak_from_this();
    member->eid = currentEid_;
    currentEid_ = TLKPastedEid(currentEid_, 1);
  }
}

void TLKWhiteboard::sendGroupElements(const std::vector<ElementPtr>& elements, int32_t marker) {
  std::vector<std::vector<uint8_t>> forms;
  forms.reserve(elements.size());
  for (const auto& e : elements) {
    // Elements whose group form cannot be built are left out of the push.
    if (auto form = e->toGroupElementData(logger_)) forms.push_back(std::move(*form));
  }
  auto pieces = TLKPackSyncItems(forms);
  if (pieces.empty()) return;
  // The serial queue is made on first use and kept for later pushes.
  if (!groupElementsQueue_)
    groupElementsQueue_ = runtime_.makeSerialQueue("com.tlkit.whiteboard.groupElements");
  std::weak_ptr<TLKWhiteboard> weak = weak_from_this();
  const size_t count = elements.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // The first piece carries the removal marker, the last carries kLastPiece and the rest
    // kMiddlePiece; three pieces under ReplaceOwn get -3, 0, 1. A push of one piece sends only the
    // marker.
    const int32_t eoe = i == 0 ? marker : (last ? kLastPiece : kMiddlePiece);
    const char* text = last     ? "wb: send group element last piece data:%lu gzip:%lu for %lu elements"
                       : i == 0 ? "wb: start send group element piece data:%lu gzip:%lu for %lu elements"
                                : "wb: send group element piece data:%lu gzip:%lu for %lu elements";
    // Compressed off the main queue; sent from the main queue, in order, like every command.
    groupElementsQueue_->after(
        kPieceSpacingSeconds * static_cast<double>(i),
        [weak, raw = std::move(pieces[i]), eoe, text, count, &main = runtime_.mainQueue()] {
          // If compression fails, only this piece is dropped; the others are still scheduled.
          auto zipped = pxGzippedData(raw);
          if (!zipped) return;
          // The board is held weakly, so a board gone before the delay ends sends nothing.
          main.async([weak, rawSize = raw.size(), zipped = std::move(*zipped), eoe, text, count]() mutable {
            auto self = weak.lock();
            if (!self) return;
            auto c = self->newCommand(TLKWhiteboardCommandTypeGroupElements);
            // ge marks the command as a group push; os and zs let the receiver check the sizes
            // after and before inflating.
            c->dict()[wbkey::kGe] = true;
            c->dict()[wbkey::kOs] = rawSize;
            c->dict()[wbkey::kZs] = zipped.size();
            c->setEoe(eoe);
            TLK_LOG(self->logger_, TLKLogLevelInfo, text, static_cast<unsigned long>(rawSize),
                    static_cast<unsigned long>(zipped.size()), static_cast<unsigned long>(count));
            c->data = std::move(zipped);
            self->sendCommand(c);
          });
        });
  }
}

// A first piece is always accepted and starts a new push. Later pieces need a push already open
// from the same sender and a hash not yet seen in it.
bool TLKWhiteboard::acceptsGroupPiece(int64_t from, int32_t eoe, size_t hash) const {
  if (eoe == kRemoveAll || eoe == kRemoveSendersOwn) return true;
  if (eoe != kMiddlePiece && eoe != kLastPiece) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused groupElements piece from:%lld with unknown eoe:%d",
            from, eoe);
    return false;
  }
  const auto push = groupPushes_.find(from);
  if (push == groupPushes_.end()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused groupElements piece from:%lld without its first piece",
            from);
    return false;
  }
  if (push->second.contains(hash)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: refused groupElements piece from:%lld received twice", from);
    return false;
  }
  return true;
}

// Checks the flag and the compressed size, then whether the piece fits an open push, then inflates
// it, checks the inflated size and parses it. Only then does it update the push record, remove
// elements and append the new ones.
void TLKWhiteboard::processGroupElements(const CommandPtr& command) {
  const TLKWhiteboardCommand& c = *command;
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: processGroupElements:%@", describe(c));
  if (!dict::getBool(c.dict(), wbkey::kGe).value_or(false)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: received groupElements command but with ge = false");
    return;
  }
  const auto zipped = c.data ? std::span<const uint8_t>(*c.data) : std::span<const uint8_t>();
  const auto zs = dict::getUInt64(c.dict(), wbkey::kZs);
  // A missing zs is tolerated with a warning; only a present size that does not match refuses the
  // piece.
  if (zs && *zs != zipped.size()) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: received groupElements command with incorrect zipped data length:%lu which should be:%d",
            static_cast<unsigned long>(zipped.size()), static_cast<int>(*zs));
    return;
  }
  if (!zs)
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: received groupElements command without zipped size check info");
  const int64_t from = c.uid();
  const int32_t eoe = c.eoe();
  const size_t hash = hashOf(zipped);
  if (!acceptsGroupPiece(from, eoe, hash)) return;
  // Every check comes before any change, so a refused piece leaves the board as it was.
  const auto data = pxGunzippedData(zipped, kTLKMaxInflatedBoardBytes);
  // Data that does not inflate within kTLKMaxInflatedBoardBytes ends the piece here, with no
  // change.
  if (!data) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: failed to gunzip data for groupElements");
    return;
  }
  const auto os = dict::getUInt64(c.dict(), wbkey::kOs);
  if (os && *os != data->size()) {
    TLK_LOG(logger_, TLKLogLevelWarning,
            "wb: received groupElements command with incorrect data length:%ld which should be:%d",
            static_cast<long>(data->size()), static_cast<int>(*os));
    return;
  }
  if (!os)
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: received groupElements command without origin size check info");
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: receive groupElements data:%ld gzip:%ld received",
          static_cast<long>(data->size()), static_cast<long>(zipped.size()));
  std::vector<ElementPtr> received;
  // A damaged item refuses the whole piece before the push record or the board changes.
  if (!readGroupItems(*data, logger_, received)) return;

  // A last piece closes the push, and a middle piece adds its hash. A first piece opens a new
  // push, replacing any earlier one from that sender, and removes everything (kRemoveAll) or only
  // the sender's elements (kRemoveSendersOwn).
  if (eoe == kLastPiece) {
    groupPushes_.erase(from);
  } else if (eoe == kMiddlePiece) {
    groupPushes_[from].insert(hash);
  } else {
    groupPushes_[from] = {hash};
    removeFromBoard([&](const TLKWhiteboardElement& e) { return eoe == kRemoveAll || e.uid == from; });
  }
  // An empty first piece still clears what its marker says, but adds nothing.
  if (data->empty()) return;
  for (auto& e : received) {
    adopt(e);
    elements_.append(std::move(e));
  }
  display_->redrawAll();
  display_->drawCell();
}

}  // namespace tlk
