#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tlk {
class TLKWhiteboard;
class TLKLogger;
class TLKWhiteboardCommand;
}  // namespace tlk

namespace tlk::test {

// The whole state of a board as bytes: every element version in order (binary group form and its
// stored data), the peers' active elements, and both stacks.
std::string WhiteboardSnapshot(TLKWhiteboard& board);
// The visible elements (active versions) as sorted bytes: stacking order left aside.
std::vector<std::string> WhiteboardVisibleSet(TLKWhiteboard& board);
// A stack's commands in wire form, with a mark for a linked closing half.
std::string WhiteboardStackBytes(const std::vector<std::shared_ptr<TLKWhiteboardCommand>>& stack,
                                 TLKLogger& logger);

}  // namespace tlk::test
