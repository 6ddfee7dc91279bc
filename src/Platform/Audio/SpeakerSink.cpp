/*
 * Keeps played samples in memory up to the capacity and counts the overflow, while passing every
 * whole block on to an attached file.
 */
#include "Platform/Audio/SpeakerSink.h"

#include <algorithm>

namespace tlk {

void SpeakerSink::play(std::span<const int16_t> block) {
  // Room left in memory; once the sink is full, kept is 0 and the whole block counts as dropped.
  const size_t kept = std::min(block.size(), capacity_ - samples_.size());
  samples_.insert(samples_.end(), block.begin(), block.begin() + std::ptrdiff_t(kept));
  dropped_ += int64_t(block.size() - kept);
  if (file_) file_->write(block);
}

void SpeakerSink::clear() {
  samples_.clear();
  // Clearing leaves any attached file open.
  dropped_ = 0;
}

}  // namespace tlk
