#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tlk {

class TLKWhiteboard;
struct TLKWhiteboardTextInputView;

// The application's side of a board; every callback is optional.
class TLKWhiteboardAppDelegate {
 public:
  virtual ~TLKWhiteboardAppDelegate() = default;
  // The page now shown (fractional while between pages).
  virtual void scrollToPageNumber(TLKWhiteboard& /*board*/, double /*pageNumber*/) {}
  virtual void whiteboardTouchBegan(TLKWhiteboard& /*board*/) {}
  virtual void whiteboardHasElementsSelected(TLKWhiteboard& /*board*/) {}
  virtual void whiteboardAllElementsUnselected(TLKWhiteboard& /*board*/) {}
  virtual void textViewDidBeginEditing(TLKWhiteboard& /*board*/, TLKWhiteboardTextInputView& /*view*/) {}
  virtual void textViewDidChange(TLKWhiteboard& /*board*/, TLKWhiteboardTextInputView& /*view*/) {}
  virtual void textViewDidEndEditing(TLKWhiteboard& /*board*/, TLKWhiteboardTextInputView& /*view*/) {}
  virtual std::optional<std::string> nickNameOfUid(TLKWhiteboard& /*board*/, int64_t /*uid*/) {
    return std::nullopt;
  }
};

}  // namespace tlk
