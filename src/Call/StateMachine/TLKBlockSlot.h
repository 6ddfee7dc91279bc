#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace tlk {

// One optional callback that its owner may replace at any time, from any thread, even from inside the
// callback itself: a caller takes a counted reference and calls through that, so the running function
// stays alive while its slot changes.
template <typename Block>
class TLKBlockSlot {
 public:
  void set(Block block) { block_.store(block ? std::make_shared<const Block>(std::move(block)) : nullptr); }
  // Null when unset.
  std::shared_ptr<const Block> get() const { return block_.load(); }

 private:
  std::atomic<std::shared_ptr<const Block>> block_;
};

}  // namespace tlk
