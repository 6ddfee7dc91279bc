#pragma once

namespace tlk {

struct TLKVideoSize {
  double width = 0;
  double height = 0;
  bool operator==(const TLKVideoSize&) const = default;
};

// The encoder's output size and the codec preference in force when it was chosen.
class TLKVideoFormat {
 public:
  TLKVideoFormat() = default;

  TLKVideoSize size() const { return size_; }
  void setSize(TLKVideoSize size) { size_ = size; }
  bool h264Preferred() const { return h264Preferred_; }
  void setH264Preferred(bool h264Preferred) { h264Preferred_ = h264Preferred; }

 private:
  TLKVideoSize size_;
  bool h264Preferred_ = false;
};

}  // namespace tlk
