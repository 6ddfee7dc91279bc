// Draw mode with the text type: placing, moving and typing a text through the floating input view.
#include <algorithm>

#include "Data/TLKWhiteboard.h"
#include "Data/TLKWhiteboardAppDelegate.h"
#include "Data/TLKWhiteboardCommand.h"
#include "Data/TLKWhiteboardCommandBuilder.h"
#include "Data/TLKWhiteboardDisplay.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

using Piece = TLKWhiteboardCommandBuilder::Piece;

// A touch this close to a text's right edge (points) drags its width.
constexpr double kRightEdgeGrip = 33;
// Narrowest width, in points, a right-edge drag can shrink a text to; it is divided by viewWidth_
// to compare in normalized units.
constexpr double kMinTextWidth = 10;

// Drops every byte that does not belong to a well-formed UTF-8 sequence, so that no member gets text
// it cannot lay out.
std::string validUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
    // 3 and 11110xxx gives 4; a stray continuation byte or 0xF8 and above gives 0 and is dropped.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
    // pass U+10FFFF.
    bool ok = n > 0 && i + n <= in.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one from 0xA0 up
      // would encode a surrogate.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one from 0x90 up
      // would pass U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) out.append(in, i, n);
    // A bad sequence loses only its first byte, so scanning resumes at the next one; e.g. the two
    // bytes 0xE2 'A' keep the 'A'.
    i += ok ? n : 1;
  }
  return out;
}

std::string textOf(const TLKWhiteboardElement& e) {
  // An element without data reads as empty text.
  return e.data ? std::string(e.data->begin(), e.data->end()) : std::string();
}

}  // namespace

// Copies the current font, size and colour onto the input view before it is shown and whenever one
// of them changes.
void TLKWhiteboard::styleTextInputView() {
  textInputView_.style.font = {currentTextFont_, textSizeOfSize(static_cast<int32_t>(currentTextSize_))};
  textInputView_.style.color = ui::Color::fromARGB(currentTextColor_);
}

void TLKWhiteboard::setCurrentTextColor(uint32_t color) {
  currentTextColor_ = color;
  styleTextInputView();
  // While a text is being typed, the new colour also goes to that element and is sent at once
  // through textViewDidChange.
  if (isTextEditing_ && currentTextElement_) {
    currentTextElement_->color = static_cast<int32_t>(color);
    textViewDidChange();
  }
}

void TLKWhiteboard::setCurrentTextSize(uint32_t size) {
  currentTextSize_ = size;
  styleTextInputView();
  if (isTextEditing_ && currentTextElement_) {
    currentTextElement_->size = static_cast<int32_t>(size);
    textViewDidChange();
  }
}

void TLKWhiteboard::textTouchBegan(ui::Point boardPoint) {
  currentTextElement_.reset();
  hasTextMoved_ = false;
  // Element rects are normalized by the view width, so the board point is scaled the same way
  // before the hit test.
  const ui::Point norm = boardPoint * (1 / viewWidth_);
  // Walks backwards, so the last matching text in the list wins.
  for (size_t i = elements_.size(); i-- > 0;) {
    const ElementPtr& e = elements_[i];
    if (e->type != TLKWhiteboardElementTypeText || !e->isActive() || e->isChangingByOthers() ||
        !e->rectWithOffset().contains(norm)) {
      continue;
    }
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: text element eid:%d at:%d be touched in draw mode", e->eid,
            static_cast<int>(i));
    // A touch within 33 points of the right edge drags the width instead of moving the text; e.g.
    // maxX 300 and touch x 280 leave 20, which grips.
    e->touchedRight = unNormRect(e->rectWithOffset()).maxX() - boardPoint.x <= kRightEdgeGrip;
    currentTextElement_ = e;
    return;
  }
}

void TLKWhiteboard::textTouchMoved(ui::Point boardPoint) {
  const ElementPtr e = currentTextElement_;
  if (!e) return;
  // A locked text does not move, but a touch on it still ends as a tap that opens it for typing.
  if (e->lockStatus == 1) {
    TLK_LOG(logger_, TLKLogLevelInfo, "wb: text element is locked while touch move in draw mode");
    return;
  }
  // The first move selects the text and starts a move session; if no session starts, the text
  // stays put.
  if (!movingBegan_) {
    setSelection({e});
    startMovingSelection();
    if (!movingBegan_) return;
  }
  hasTextMoved_ = true;
  // Delta since the previous touch, normalized; touchesMoved stores the new lastTouchBoard_ only
  // after this returns.
  const ui::Point delta = (boardPoint - lastTouchBoard_) * (1 / viewWidth_);
  std::vector<TLKWhiteboardMovedEntry> moved;
  for (const auto& copy : mySelectedElements_) {
    // Only the working copies made for this session, which carry its timestamp, are moved.
    if (copy->timestamp != movingBegan_->timestamp()) continue;
    if (e->touchedRight) {
      ui::Rect r = copy->rect;
      r.size.width = std::max(r.width() + delta.x, kMinTextWidth / viewWidth_);
      moved.push_back({copy->uid, copy->eid, std::nullopt, r, false});
    } else {
      moved.push_back({copy->uid, copy->eid, copy->offset + delta, std::nullopt, false});
    }
  }
  auto c = builder().editMove(movingBegan_->timestamp(), moved);
  editMove(*c);
  sendLocal(c);
}

void TLKWhiteboard::textTouchEnded() {
  const ElementPtr touched = currentTextElement_;
  // A drag ends the move session, and no input view opens.
  if (movingBegan_) {
    editTouchEnded(false);
    deselectAll();
    currentTextElement_.reset();
    return;
  }
  // A tap: type into the touched text, or a new one where the finger was.
  const ui::Point at = touchStartView_;
  styleTextInputView();
  if (touched) {
    const ui::Rect r = unNormRect(touched->rectWithOffset());
    // The input view lives in view coordinates, so the content offset is subtracted, with 5 points
    // of margin at each side and 8 above and below.
    textInputView_.frame = ui::Rect::make(r.x() - 5 - contentOffset_.x, r.y() - 8 - contentOffset_.y,
                                          r.width() + 10, r.height() + 16);
    textInputView_.text = textOf(*touched);
    maxTextWidth_ = r.width() + 10;
  } else {
    textInputView_.frame = ui::Rect::make(at.x - 5, at.y - 8, 100, 50);
    textInputView_.text.clear();
    const double right = viewWidth_ - at.x;
    // A new text may grow to the right edge of the view, capped at half its width; e.g. width 800
    // with a tap at x 500 gives 300, and a tap at x 100 gives 400.
    maxTextWidth_ = right > viewWidth_ / 2 ? viewWidth_ / 2 : right;
  }
  textInputView_.becomeFirstResponder();
  // textViewDidBeginEditing returns early once editing, so a later call from the input view itself
  // changes nothing.
  textViewDidBeginEditing();
}

void TLKWhiteboard::textViewDidBeginEditing() {
  if (isTextEditing_) return;
  isTextEditing_ = true;
  // textOpeningTs_ stays 0 until the first piece of a new text goes out.
  hasTextBeUndo_ = false;
  sentText_.clear();
  textOpeningTs_ = 0;
  const ElementPtr touched = currentTextElement_;
  if (touched) {
    // Retyping an existing text runs as an edit of a working copy.
    setSelection({touched});
    startMovingSelection();
    // The move session replaces the selection with working copies: typing goes into the copy, and
    // the selection is then emptied.
    ElementPtr copy = mySelectedElements_.empty() ? nullptr : mySelectedElements_.front();
    if (!movingBegan_ || !copy) {
      // Without a session there is nothing to edit, so the next change ends the typing.
      currentTextElement_.reset();
    } else {
      currentTextElement_ = copy;
      sentText_ = textOf(*copy);
      setSelection({});
    }
  } else {
    // A new text stays local until its first piece is sent; it takes the next eid and the current
    // colour and size.
    auto e = std::make_shared<TLKWhiteboardElement>();
    e->whiteboard = weak_from_this();
    e->type = TLKWhiteboardElementTypeText;
    e->wbid = wbid_;
    e->eid = currentEid_++;
    e->uid = uid_;
    e->status = TLKWhiteboardElementStatusCreating;
    e->color = static_cast<int32_t>(currentTextColor_);
    e->size = static_cast<int32_t>(currentTextSize_);
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>();
    currentTextElement_ = e;
  }
  if (currentTextElement_) currentTextElement_->isFirstResponder = true;
  if (auto app = appDelegate_.lock()) app->textViewDidBeginEditing(*this, textInputView_);
}

void TLKWhiteboard::textViewDidChange() {
  if (!isTextEditing_) return;
  // Either an undo hit the text being typed or nothing could be edited, so typing stops.
  if (hasTextBeUndo_ || !currentTextElement_) {
    endTextInput();
    return;
  }
  textInputView_.text = validUtf8(textInputView_.text);
  // The box is fitted to the text within maxTextWidth_ less the insets, with at least 1 point of
  // width.
  const ui::Size fit = textInputView_.sizeThatFits(std::max(maxTextWidth_ - textInputView_.insetWidth, 1.0));
  textInputView_.frame.size = fit;
  sendTextChange(false);
  if (auto app = appDelegate_.lock()) app->textViewDidChange(*this, textInputView_);
}

void TLKWhiteboard::sendTextChange(bool last) {
  const ElementPtr e = currentTextElement_;
  const std::string& text = textInputView_.text;
  const ui::Rect f = textInputView_.frame;
  const ui::Rect rect = normRect(
      ui::Rect::make(f.x() + textInputView_.insetLeft, f.y() + textInputView_.insetTop,
                     f.width() - textInputView_.insetWidth, f.height() - textInputView_.insetHeight));
  // Only the tail is sent when the text extends what was last sent; e.g. with "ab" sent, "abc"
  // sends "c" with append true, while "ac" resends the whole text.
  const bool append = !sentText_.empty() && text.starts_with(sentText_);
  const std::string part = append ? text.substr(sentText_.size()) : text;
  const auto color = static_cast<uint32_t>(e->color);
  // Retyping an existing text travels as an edit-move of its working copy, carrying the new rect
  // and text.
  if (movingBegan_) {
    auto c = builder().editMove(movingBegan_->timestamp(), {{e->uid, e->eid, std::nullopt, rect, true}});
    c->data = std::vector<uint8_t>(part.begin(), part.end());
    c->dict()[wbkey::kAppend] = append;
    c->dict()[wbkey::kColor] = color;
    c->dict()[wbkey::kSize] = e->size;
    editMove(*c);
    sendLocal(c);
  } else {
    // The first piece's timestamp, kept in textOpeningTs_, ties the later pieces of a new text
    // together, and the element joins elements_ only then.
    const bool first = textOpeningTs_ == 0;
    const Piece piece = first ? Piece::First : last ? Piece::Last : Piece::Middle;
    auto c = builder().textPiece(e->eid, color, e->size, rect, part, append, piece, textOpeningTs_);
    e->rect = c->rect();
    e->data = std::make_shared<TLKWhiteboardElement::Bytes>(text.begin(), text.end());
    if (first) {
      textOpeningTs_ = c->timestamp();
      e->timestamp = textOpeningTs_;
      e->setChangingBySelf(true);
      elements_.append(e);
    }
    sendLocal(c);
    display_->drawCellInRect(e->rect);
  }
  sentText_ = text;
}

void TLKWhiteboard::endTextInput() {
  if (!isTextEditing_) return;
  const ElementPtr e = currentTextElement_;
  textInputView_.resignFirstResponder();
  textInputView_.hidden = true;
  // The text counts as undone when an undo flagged it, when there is none, or when it is no longer
  // active; nothing is committed then.
  const bool undone = hasTextBeUndo_ || !e || !e->isActive();
  if (e) e->isFirstResponder = false;
  if (movingBegan_) {
    if (undone) {
      movingBegan_.reset();
    } else {
      // The copy is reselected so that editTouchEnded finishes the session for it, and the
      // selection is emptied again.
      setSelection({e});
      editTouchEnded(false);
      setSelection({});
    }
  } else if (e && !undone) {
    if (textOpeningTs_ == 0) {
      // Nothing was typed: the new text is dropped.
    } else if (textInputView_.text.empty()) {
      // An emptied text is removed locally, and a Cancel piece withdraws it for the others.
      if (auto i = elements_.indexOf(e.get())) elements_.erase(*i);
      sendLocal(builder().textPiece(e->eid, static_cast<uint32_t>(e->color), e->size, e->rect, "", false,
                                    Piece::Cancel, textOpeningTs_));
    } else {
      sendTextChange(true);
      e->status = TLKWhiteboardElementStatusNormal;
      display_->drawToCacheForElement(*e);
    }
    e->setChangingBySelf(false);
  }
  currentTextElement_.reset();
  isTextEditing_ = false;
  hasTextBeUndo_ = false;
  if (auto app = appDelegate_.lock()) app->textViewDidEndEditing(*this, textInputView_);
  // A mode or element type chosen during typing takes effect now.
  applyPendingSettings();
}

void TLKWhiteboard::textViewDidEndEditing() {
  endTextInput();
}

}  // namespace tlk
