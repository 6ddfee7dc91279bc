// Saving a board: the checked store file of its visible elements, and the keyed archive of its whole
// state with both stacks.
#include <exception>

#include "Data/TLKBytesDescription.h"
#include "Data/TLKKeyedArchive.h"
#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Same value as TLKWhiteboardActionReport::kStored, so each store file made is reported as a store
// action.
constexpr int32_t kStoreAction = 20;
// The three array keys shared by dataToSave and restoreFromData; restoreFromData treats a missing
// key as an empty list.
constexpr const char* kElementsKey = "elements";
constexpr const char* kCommandsKey = "commands";
constexpr const char* kRedoCommandsKey = "redoCommands";
// A group's own archive form has no members; the board archive keeps them beside it in the group
// element form, so that a restored group is whole.
constexpr const char* kMembersKey = "members";

// JSON text, or none (with the error) when a value cannot be written, such as text that is not UTF-8.
std::optional<std::string> jsonText(const Dict& d, TLKLogger& logger) {
  // dump can throw on values it cannot write. Catching here turns that into a logged error and
  // nullopt, so each caller chooses its own fallback.
  try {
    return d.dump();
  } catch (const std::exception& error) {
    TLK_LOG(logger, TLKLogLevelError, "wb: Element to json error: %@", std::string(error.what()));
    return std::nullopt;
  }
}

// Saves the element's own coder form. For a combination it also saves the group data under
// "members"; if toGroupElementData yields nothing, the group is saved without members.
Dict archiveOf(const TLKWhiteboardElement& e, TLKLogger& logger) {
  TLKKeyedArchiver coder;
  e.encodeWithCoder(coder);
  Dict out = coder.archive();
  if (e.type == TLKWhiteboardElementTypeCombination) {
    if (auto group = e.toGroupElementData(logger)) {
      TLKKeyedArchiver members;
      // The bytes go through a separate archiver and only the encoded value is copied across, so
      // "members" has the byte form that decodeBytes in elementOf reads back.
      members.encodeBytes(kMembersKey, *group);
      out[kMembersKey] = members.archive()[kMembersKey];
    }
  }
  return out;
}

// Does the reverse of archiveOf. Non-combination elements come back as decoded. A combination
// takes subElements and combineAttribute from its decoded members, and keeps neither when
// "members" is missing or unreadable.
std::shared_ptr<TLKWhiteboardElement> elementOf(const Dict& archive, TLKLogger& logger) {
  const TLKKeyedUnarchiver coder(archive);
  auto e = TLKWhiteboardElement::initWithCoder(coder);
  if (e->type != TLKWhiteboardElementTypeCombination) return e;
  if (auto bytes = coder.decodeBytes(kMembersKey)) {
    if (auto group = TLKWhiteboardElement::initWithData(*bytes, logger)) {
      e->subElements = group->subElements;
      e->combineAttribute = group->combineAttribute;
    }
  }
  return e;
}

Dict archiveOf(const TLKWhiteboardCommand& c) {
  TLKKeyedArchiver coder;
  c.encodeWithCoder(coder);
  return coder.archive();
}

}  // namespace

// Writes only active elements, in board order, as an array under "Element". The result is a store
// file checked with storeCheckString_. The log shows the file's first kTLKStoreDigestLength bytes
// and its length.
std::optional<std::vector<uint8_t>> TLKWhiteboard::elementsToStore() {
  Dict list = Dict::array();
  for (const auto& e : elements_) {
    if (e->isActive()) list.push_back(e->toJson());
  }
  // Returns before any file is made or reported, so a board with no active element counts no store
  // action.
  if (list.empty()) return std::nullopt;
  const auto json = jsonText(Dict{{"Element", std::move(list)}}, logger_);
  if (!json) return std::nullopt;
  auto file = TLKMakeStoreFile(*json, storeCheckString_);
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: Store Elements: %@  l:%lu",
          std::string(file.begin(), file.begin() + kTLKStoreDigestLength),
          static_cast<unsigned long>(file.size()));
  // Reported only after the file exists; a JSON failure above returns without reporting.
  actionReport_->handleLocalAction(kStoreAction);
  return file;
}

// Unlike elementsToStore, keeps every element, active or not, plus both command stacks. It always
// returns bytes: empty ones when the JSON cannot be written.
std::vector<uint8_t> TLKWhiteboard::dataToSave() {
  Dict archive{
      {kElementsKey, Dict::array()}, {kCommandsKey, Dict::array()}, {kRedoCommandsKey, Dict::array()}};
  for (const auto& e : elements_) archive[kElementsKey].push_back(archiveOf(*e, logger_));
  for (const auto& c : commands_) archive[kCommandsKey].push_back(archiveOf(*c));
  for (const auto& c : redoCommands_) archive[kRedoCommandsKey].push_back(archiveOf(*c));
  const auto text = jsonText(archive, logger_).value_or(std::string());
  std::vector<uint8_t> bytes(text.begin(), text.end());
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: dataToSave:%@ for wbid:%d", TLKBytesDescription{bytes}, wbid_);
  return bytes;
}

// Adds to the board's current contents rather than replacing them: elements are appended and
// commands pushed after any already held.
void TLKWhiteboard::restoreFromData(std::span<const uint8_t> archive) {
  const auto parsed =
      dict::parse(std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
  TLK_LOG(logger_, TLKLogLevelInfo, "wb: restoreFromData:%@ for wbid:%d", TLKBytesDescription{archive},
          wbid_);
  if (!parsed || !parsed->is_object()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "wb: restoreFromData refused data that is not an archive");
    return;
  }
  // Gathers the object entries of the array under `key`. A missing key or a non-array gives an
  // empty list, and non-object entries are skipped. The pointers stay valid while `parsed` lives.
  const auto entries = [&](const char* key) {
    std::vector<const Dict*> out;
    if (const Dict* list = dict::getArray(*parsed, key)) {
      for (const Dict& entry : *list) {
        if (entry.is_object()) out.push_back(&entry);
      }
    }
    return out;
  };
  for (const Dict* entry : entries(kElementsKey)) {
    auto e = elementOf(*entry, logger_);
    adopt(e);
    elements_.append(std::move(e));
  }
  mayHoldUndone_ = true;
  for (const Dict* entry : entries(kCommandsKey)) {
    commands_.push_back(TLKWhiteboardCommand::initWithCoder(TLKKeyedUnarchiver(*entry)));
  }
  for (const Dict* entry : entries(kRedoCommandsKey)) {
    redoCommands_.push_back(TLKWhiteboardCommand::initWithCoder(TLKKeyedUnarchiver(*entry)));
  }
  // The flags are only ever raised here, so a restore with an empty stack leaves an earlier true
  // value in place.
  if (!commands_.empty()) canUndo_ = true;
  if (!redoCommands_.empty()) canRedo_ = true;
  // Redraws once, after all three lists are loaded, then refreshes the cells.
  display_->redrawAll();
  display_->drawCell();
}

}  // namespace tlk
