#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tlk {
class TLKWhiteboard;
}
namespace tlk::lab {
class AudioLab;
}

namespace tlk::demo {

// Every member opens the call's board and, in its turn, draws a wave and writes its uid on it
// through the data channel, as an application's board does.
class WhiteboardSketch {
 public:
  explicit WhiteboardSketch(lab::AudioLab& lab);
  ~WhiteboardSketch();

  // Members in the call open their board once; the member whose turn it is at `second` draws.
  void step(int second);
  // Each member's board as it is now, drawn as SVG; members that never opened one are left out.
  std::map<int64_t, std::string> drawBoards() const;

 private:
  void draw(size_t memberIndex);

  lab::AudioLab& lab_;
  std::map<int64_t, std::shared_ptr<TLKWhiteboard>> boards_;
};

}  // namespace tlk::demo
