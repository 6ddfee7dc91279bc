/*
 * Turns board state into strings for exact comparison in tests. Each element version gives its
 * group form bytes, a "|" and its stored data bytes. The snapshot keeps element order and adds the
 * peers' active elements and both stacks. The visible set keeps only active versions and sorts
 * them, so stacking order drops out.
 */
#include "Data/WhiteboardSnapshot.h"

#include <algorithm>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardCommand.h"

namespace tlk::test {

namespace {

using CommandPtr = std::shared_ptr<TLKWhiteboardCommand>;

std::string bytesOf(const std::optional<std::vector<uint8_t>>& b) {
  // "-" stands for no bytes at all, so a missing form differs from an empty one, which gives an
  // empty string.
  return b ? std::string(b->begin(), b->end()) : std::string("-");
}

std::string elementBytes(const TLKWhiteboardElement& e, TLKLogger& logger) {
  std::string out = bytesOf(e.toGroupElementData(logger));
  out += '|';
  if (e.data) out.append(e.data->begin(), e.data->end());
  return out;
}

}  // namespace

std::string WhiteboardStackBytes(const std::vector<CommandPtr>& stack, TLKLogger& logger) {
  std::string out;
  // One command per line, with "+" marking a command that carries a paired command.
  for (const auto& c : stack) out += bytesOf(c->toData(logger)) + (c->pairedCommand ? "+" : "") + "\n";
  return out;
}

std::string WhiteboardSnapshot(TLKWhiteboard& board) {
  std::string out;
  for (const auto& e : board.elements()) out += elementBytes(*e, board.logger()) + "\n";
  out += "active:";
  for (const auto& e : board.peersActiveElements())
    out += std::to_string(e->uid) + "/" + std::to_string(e->eid) + " ";
  out += "\nundo:\n" + WhiteboardStackBytes(board.commands(), board.logger());
  out += "redo:\n" + WhiteboardStackBytes(board.redoCommands(), board.logger());
  return out;
}

std::vector<std::string> WhiteboardVisibleSet(TLKWhiteboard& board) {
  std::vector<std::string> out;
  for (const auto& e : board.elements()) {
    if (e->isActive()) out.push_back(elementBytes(*e, board.logger()));
  }
  // Sorting makes two boards with the same active elements in different stacking order compare
  // equal.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tlk::test
