#pragma once

#include <cstdint>
#include <memory>

namespace tlk {

class TLKGLView;

// The side that draws members' pictures into views (the video engine). Views register themselves
// when their member changes; the registry holds them weakly.
class TLKGLViewRegistry {
 public:
  virtual ~TLKGLViewRegistry() = default;

  virtual void registerGLView(const std::shared_ptr<TLKGLView>& view, int64_t uid) = 0;
  // Also called from the view's destructor: identify the view by address only.
  virtual void unRegisterGLView(const TLKGLView* view, int64_t uid) = 0;
  // Views that still show their previous member until the new member's first picture.
  virtual void registerGLViewForTempUid(const std::shared_ptr<TLKGLView>& view, int64_t uid) = 0;
  virtual void unRegisterGLViewForTempUid(const TLKGLView* view, int64_t uid) = 0;
  // The last usable device orientation, 1 to 4.
  virtual int64_t currentDeviceOrientation() const = 0;
};

}  // namespace tlk
