/*
 * Round-trips every whiteboard element type through its four encodings and checks what each keeps,
 * then feeds hand-built and malformed input to the readers. The binary frame is a two-byte
 * big-endian JSON length, a JSON header with short keys, and a payload of points, raw bytes or
 * group members. The store form is JSON with capitalised keys and Base64 data, and the archive
 * form goes through the keyed archiver. Coordinates travel as fixed-point integers scaled by
 * 100000. Readers refuse frames they cannot parse, but read ill-typed or out-of-range values as
 * zero and keep an element whose payload is bad, logging a warning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Data/ElementSamples.h"
#include "Data/TLKFixedPoint.h"
#include "Data/TLKKeyedArchive.h"
#include "Data/TLKWhiteboardElement.h"
#include "Runtime/Dict.h"
#include "Support/LogCapture.h"

namespace tlk::test {
namespace {

// One fixed-point step is 1e-5, and rounding to nearest leaves at most half of it.
constexpr double kTol = 1e-5;

enum class Form { Binary, Group, Store, Archive };

class ElementFormatsTest : public ::testing::Test {
 protected:
  // Each form is read back by its own reader. Store and Archive pass through dump and parse, so
  // only what survives as JSON text is compared.
  ElementPtr roundTrip(const TLKWhiteboardElement& e, Form form) {
    switch (form) {
      case Form::Binary:
        return TLKWhiteboardElement::initWithData(*e.toData(logger), logger);
      case Form::Group:
        return TLKWhiteboardElement::initWithData(*e.toGroupElementData(logger), logger);
      case Form::Store: {
        // Through JSON text, as a board file holds it.
        auto parsed = dict::parse(e.toJson().dump());
        return TLKWhiteboardElement::initWithJson(*parsed, logger);
      }
      case Form::Archive: {
        TLKKeyedArchiver coder;
        e.encodeWithCoder(coder);
        auto parsed = *dict::parse(coder.archive().dump());
        return TLKWhiteboardElement::initWithCoder(TLKKeyedUnarchiver(parsed));
      }
    }
    return nullptr;
  }

  // What each form keeps of `a`, compared with what came back as `b`.
  void expectKept(const TLKWhiteboardElement& a, const TLKWhiteboardElement& b, Form form) {
    SCOPED_TRACE(testing::Message() << "type " << a.type << " form " << int(form));
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.lockStatus, a.lockStatus);
    EXPECT_EQ(b.color, a.color);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.pattern, a.pattern);
    // The store form writes no ids or timestamp, so those read back as zero.
    const bool ids = form != Form::Store;
    EXPECT_EQ(b.wbid, ids ? a.wbid : 0);
    EXPECT_EQ(b.eid, ids ? a.eid : 0);
    EXPECT_EQ(b.uid, ids ? a.uid : 0);
    EXPECT_EQ(b.timestamp, ids ? a.timestamp : 0);
    EXPECT_NEAR(b.offset.x, a.offset.x, kTol);
    EXPECT_NEAR(b.offset.y, a.offset.y, kTol);
    for (auto [x, y] : {std::pair{b.rect.x(), a.rect.x()},
                        {b.rect.y(), a.rect.y()},
                        {b.rect.width(), a.rect.width()},
                        {b.rect.height(), a.rect.height()}}) {
      EXPECT_NEAR(x, y, kTol);
    }
    const ui::AffineTransform& t = a.transform;
    for (auto [x, y] : {std::pair{b.transform.a, t.a},
                        {b.transform.b, t.b},
                        {b.transform.c, t.c},
                        {b.transform.d, t.d},
                        {b.transform.tx, t.tx},
                        {b.transform.ty, t.ty}}) {
      EXPECT_NEAR(x, y, kTol);
    }

    // Groups are compared member by member, recursively; the archive form carries no members at
    // all.
    if (a.type == TLKWhiteboardElementTypeCombination) {
      if (form == Form::Archive) {
        EXPECT_FALSE(b.subElements);
        return;
      }
      ASSERT_TRUE(b.subElements);
      ASSERT_EQ(b.subElements->size(), a.subElements->size());
      for (size_t i = 0; i < a.subElements->size(); ++i)
        expectKept(*(*a.subElements)[i], *(*b.subElements)[i], form);
      return;
    }
    // The plain binary form leaves picture bytes out, while the group form carries them.
    if (a.type == TLKWhiteboardElementTypeImage && form == Form::Binary) {
      EXPECT_FALSE(b.data);
      return;
    }
    ASSERT_TRUE(b.data);
    // Types from the image on compare raw bytes; lower types are strokes and are compared as
    // points.
    if (a.type >= TLKWhiteboardElementTypeImage) {
      EXPECT_EQ(*b.data, *a.data);
      return;
    }
    auto want = a.points();
    if (a.type != TLKWhiteboardElementTypeDoodle && (form == Form::Binary || form == Form::Group)) {
      want = {want.front(), want.back()};  // shapes travel as first and last point
    }
    const auto got = b.points();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, kTol);
      EXPECT_NEAR(got[i].y, want[i].y, kTol);
    }
  }

  TLKLogger logger;
  LogCapture log{logger};
};

// Twelve stroke types with 50 points each, some given an offset and rect, a colour with its top
// bit set, a lock or an edited status. These are followed by a picture, a text, a two-level group
// holding clones, and a one-point doodle.
std::vector<ElementPtr> everyType() {
  std::vector<ElementPtr> all;
  for (int32_t type : {1, 10, 11, 12, 20, 21, 22, 23, 30, 31, 32, 33})
    all.push_back(makeElement(type, zigzag(50)));
  all[0]->offset = {0.25, -1.5};
  all[0]->rect = ui::Rect::make(0.1, 0.2, 0.49, 0.3);
  all[1]->color = static_cast<int32_t>(0x88FF00FFu);
  all[1]->lockStatus = 1;
  all[2]->status = TLKWhiteboardElementStatusEdited;

  auto picture = makeElement(TLKWhiteboardElementTypeImage);
  // The explicit length keeps the embedded zero byte, where a plain C string would end.
  setBytes(picture, std::string("\x89PNG fake picture bytes\0\x01", 26));
  picture->rect = ui::Rect::make(0.2, 1.3, 0.4, 0.3);
  picture->transform = ui::AffineTransform::rotation(std::numbers::pi / 3);
  all.push_back(picture);

  auto text = makeElement(TLKWhiteboardElementTypeText);
  // Non-ASCII text and a newline check that the bytes survive untouched in every form.
  setBytes(text, "你好, board\nsecond line");
  text->rect = ui::Rect::make(0.05, 0.05, 0.5, 0.1);
  text->color = static_cast<int32_t>(0xFF000000u);
  all.push_back(text);

  auto inner =
      makeGroup({makeElement(TLKWhiteboardElementTypeLine, zigzag(3)), picture->clone(TLKLogger::shared())});
  auto group = makeGroup(
      {makeElement(TLKWhiteboardElementTypeDoodle, zigzag(4)), text->clone(TLKLogger::shared()), inner});
  group->rect = ui::Rect::make(0.1, 0.1, 0.6, 0.6);
  group->transform = ui::AffineTransform::rotation(-0.5);
  all.push_back(group);
  // A tap: a doodle of one point must survive the wire too.
  all.push_back(makeElement(TLKWhiteboardElementTypeDoodle, zigzag(1)));
  return all;
}

TEST_F(ElementFormatsTest, EveryTypeSurvivesEveryForm) {
  for (const auto& e : everyType()) {
    for (Form form : {Form::Binary, Form::Group, Form::Store, Form::Archive}) {
      auto back = roundTrip(*e, form);
      ASSERT_TRUE(back);
      expectKept(*e, *back, form);
    }
  }
  // A full round trip of every type in every form must log no warning and no error.
  EXPECT_TRUE(log.texts(TLKLogLevelWarning).empty());
  EXPECT_TRUE(log.texts(TLKLogLevelError).empty());
}

TEST_F(ElementFormatsTest, PayloadSizesByType) {
  const auto doodle = makeElement(TLKWhiteboardElementTypeDoodle, zigzag(50));
  const auto rectangle = makeElement(TLKWhiteboardElementTypeRectangle, zigzag(50));
  auto payloadSize = [this](const TLKWhiteboardElement& e, bool group) {
    const auto bytes = group ? *e.toGroupElementData(logger) : *e.toData(logger);
    // The payload size is the frame size less the two length bytes and the JSON length they give.
    return bytes.size() - 2 - ((size_t(bytes[0]) << 8) | bytes[1]);
  };
  // 50 points at 8 bytes each, two 4-byte values per point, give 400 bytes. The rectangle keeps
  // only its first and last point, giving 16 bytes.
  EXPECT_EQ(payloadSize(*doodle, false), 400u);
  EXPECT_EQ(payloadSize(*rectangle, false), 16u);

  auto picture = makeElement(TLKWhiteboardElementTypeImage);
  setBytes(picture, "0123456789");
  EXPECT_EQ(payloadSize(*picture, false), 0u);
  EXPECT_EQ(payloadSize(*picture, true), 10u);

  // A group holds its attribute, then each member's length and bytes.
  auto group = makeGroup({doodle, picture});
  const size_t memberSizes = doodle->toData(logger)->size() + picture->toData(logger)->size();
  // 4 bytes of attribute, a 4-byte length for each of the two members, then each member's own
  // frame as toData writes it.
  EXPECT_EQ(payloadSize(*group, false), 4 + 8 + memberSizes);
}

TEST_F(ElementFormatsTest, HeaderValuesOnTheWire) {
  auto e = makeElement(TLKWhiteboardElementTypeLine, zigzag(2));
  e->color = static_cast<int32_t>(0x88FF00FFu);
  e->offset = {0.123456789, -0.000004};
  auto frame = *e->toData(logger);
  const size_t len = (size_t(frame[0]) << 8) | frame[1];
  auto header = *dict::parse(std::string(frame.begin() + 2, frame.begin() + 2 + len));
  // 0x88FF00FF has its top bit set, so as a signed 32-bit value it is 2298413311 − 4294967296 =
  // −1996553985.
  EXPECT_EQ(header["c"], -1996553985);
  EXPECT_EQ(header["ox"], 12346);  // rounded to nearest
  // −0.000004 × 100000 = −0.4, which rounds to 0.
  EXPECT_EQ(header["oy"], 0);
  EXPECT_FALSE(header.contains("transform"));  // the identity is never written
  EXPECT_EQ(TLKWhiteboardElement::initWithData(frame, logger)->color, static_cast<int32_t>(0x88FF00FFu));

  // A colour written unsigned by a peer reads as the same 32 bits.
  header["c"] = 0x88FF00FFu;
  const std::string text = header.dump();
  std::vector<uint8_t> unsignedColor{uint8_t(text.size() >> 8), uint8_t(text.size())};
  unsignedColor.insert(unsignedColor.end(), text.begin(), text.end());
  EXPECT_EQ(TLKWhiteboardElement::initWithData(unsignedColor, logger)->color,
            static_cast<int32_t>(0x88FF00FFu));
}

TEST_F(ElementFormatsTest, ReEncodingDoesNotDrift) {
  // Values that are not exact in binary or in fixed point check that, after the first rounding,
  // decoding and re-encoding reproduce identical bytes.
  for (double v : {0.1, 0.3, 0.7, 1.2345678, -0.9999949, 123.45678, 2.0 / 3}) {
    auto e = makeElement(TLKWhiteboardElementTypeDoodle, {{v, -v}, {v / 7, v * 3}});
    e->offset = {v, v / 3};
    e->rect = ui::Rect::make(v, -v, v * 2, v / 9);
    auto once = *e->toData(logger);
    auto twice = *TLKWhiteboardElement::initWithData(once, logger)->toData(logger);
    auto thrice = *TLKWhiteboardElement::initWithData(twice, logger)->toData(logger);
    EXPECT_EQ(once, twice) << v;
    EXPECT_EQ(twice, thrice) << v;
  }
  // 0.0000049 is 0.49 steps and rounds to 0; 0.0000051 is 0.51 steps and rounds to 1, and
  // negatives mirror this. Values too large saturate at INT32_MAX, and NaN becomes 0.
  EXPECT_EQ(TLKFixedFromDouble(0.0000049), 0);
  EXPECT_EQ(TLKFixedFromDouble(0.0000051), 1);
  EXPECT_EQ(TLKFixedFromDouble(-0.0000051), -1);
  EXPECT_EQ(TLKFixedFromDouble(1e10), INT32_MAX);
  EXPECT_EQ(TLKFixedFromDouble(std::nan("")), 0);
  // Converting −1.5 to network order and back gives the same value.
  const auto w = htonInt(-1.5);
  EXPECT_EQ(ntohFloat(w), -1.5);
}

// Frames built by hand, as a peer or an attacker might send them.
std::vector<uint8_t> frame(const std::string& json, std::vector<uint8_t> payload = {}) {
  // The big-endian JSON length, then the JSON, then any payload, in the same layout the element
  // writer uses.
  std::vector<uint8_t> out{uint8_t(json.size() >> 8), uint8_t(json.size())};
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
  // Most significant byte first, the order used for group attributes and member lengths.
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

TEST_F(ElementFormatsTest, MalformedHeadersAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* warning;
  };
  // Fewer than two bytes leave no length. A length of 5 with only 2 bytes after it runs past the
  // input. A zero length gives empty JSON text, which fails to parse. An array and truncated JSON
  // are refused as not an object or not JSON.
  const Case cases[] = {
      {"empty", {}, "wb: invalid whiteboard message data, <>"},
      {"one byte", {0x00}, "wb: invalid whiteboard message data, <00>"},
      {"length beyond input",
       {0x00, 0x05, '{', '}'},
       "wb: invalid whiteboard message data, <00057b7d> jsonLen:5"},
      {"zero length", {0x00, 0x00, '{', '}'}, "wb: error to deserializing the JSON data"},
      {"not an object", frame("[1,2,3]"), "wb: error to deserializing the JSON data"},
      {"not JSON", frame("{\"t\":"), "wb: error to deserializing the JSON data"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_FALSE(TLKWhiteboardElement::initWithData(c.bytes, logger)) << c.name;
    EXPECT_TRUE(log.has(TLKLogLevelWarning, c.warning)) << c.name << testing::PrintToString(log.texts(1));
  }
}

TEST_F(ElementFormatsTest, IllTypedValuesReadAsZero) {
  // Each value fails its check: a string type, a fraction for status, an eid beyond 32 bits, a
  // string uid, an offset far too large, a colour below the signed 32-bit range, and a transform
  // with one number. All read as zero or identity, and the missing payload leaves no data.
  auto e = TLKWhiteboardElement::initWithData(
      frame(
          R"({"t":"1","s":1.5,"e":99999999999,"u":"x","ox":1e300,"c":-9999999999,"z":null,"transform":[1]})"),
      logger);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, 0);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(e->eid, 0);
  EXPECT_EQ(e->uid, 0);
  EXPECT_EQ(e->offset.x, 0);
  EXPECT_EQ(e->color, 0);
  EXPECT_TRUE(e->transform.isIdentity());
  EXPECT_FALSE(e->data);
}

TEST_F(ElementFormatsTest, BadPayloadsKeepTheElement) {
  // A point payload that is not whole points.
  auto e = TLKWhiteboardElement::initWithData(frame(R"({"t":1})", std::vector<uint8_t>(12, 1)), logger);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->data);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: 收到的element data数据长度不正确，12"));

  // A group payload too short for its attribute.
  log.clear();
  // Three bytes cannot hold the 4-byte attribute, so two warnings follow: one for the attribute
  // and one for the leftover bytes.
  auto g = TLKWhiteboardElement::initWithData(frame(R"({"t":200})", {1, 2, 3}), logger);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->subElements);
  EXPECT_EQ(log.texts(TLKLogLevelWarning),
            (std::vector<std::string>{"wb: invalid combination element data length:3",
                                      "wb: invalid combination element data length:3 remaining"}));

  // Members are read until one runs past the end; a member that does not decode is skipped.
  log.clear();
  // The payload is: attribute 5; a line member with two zero points; a 3-byte member whose own
  // length 0xFFFF exceeds it, so it is skipped; and a length of 1000 with only 2 bytes left, which
  // stops reading and leaves those 2 bytes as the remainder.
  std::vector<uint8_t> payload;
  appendBE32(payload, 5);
  const auto good = frame(R"({"t":10,"e":1})", std::vector<uint8_t>(16, 0));
  appendBE32(payload, uint32_t(good.size()));
  payload.insert(payload.end(), good.begin(), good.end());
  appendBE32(payload, 3);
  payload.insert(payload.end(), {0xFF, 0xFF, 0x00});
  appendBE32(payload, 1000);
  payload.insert(payload.end(), {1, 2});
  g = TLKWhiteboardElement::initWithData(frame(R"({"t":200})", payload), logger);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->combineAttribute, 5);
  ASSERT_TRUE(g->subElements);
  ASSERT_EQ(g->subElements->size(), 1u);
  EXPECT_EQ((*g->subElements)[0]->eid, 1);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: can not init subElement with data:<ffff00>"));
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning, "wb: invalid combination element length:1000 > combination data length:2"));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: invalid combination element data length:2 remaining"));
}

TEST_F(ElementFormatsTest, DeeplyNestedGroupsAreCut) {
  // Every level costs a hostile sender 18 bytes; reading must stop at the limit, not at the stack's end.
  const auto leaf = frame(R"({"t":200})");
  std::vector<uint8_t> bytes = leaf;
  // Each level wraps the previous frame as the single member of a new group: attribute 0, the
  // member's length, then its bytes.
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> payload;
    appendBE32(payload, 0);
    appendBE32(payload, uint32_t(bytes.size()));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    bytes = frame(R"({"t":200})", payload);
  }
  auto g = TLKWhiteboardElement::initWithData(bytes, logger);
  ASSERT_TRUE(g);
  int depth = 0;
  // Depth counts the steps from the outer group along first members until one has none.
  for (auto e = g; e->subElements && !e->subElements->empty(); e = (*e->subElements)[0]) ++depth;
  // Reading still returns the outer group; members below the limit are dropped with a warning.
  EXPECT_EQ(depth, TLKWhiteboardElement::kMaxGroupDepth);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: combination element nested deeper than 32, members dropped"));

  // The same limit holds for store files.
  Dict json = {{"Type", 200}, {"SubElements", Dict::array()}};
  // 201 nested store groups are cut to the same depth. The loop below dereferences subElements
  // without a check because the store reader always gives groups a member list.
  for (int i = 0; i < 200; ++i) json = Dict{{"Type", 200}, {"SubElements", Dict::array({json})}};
  auto s = TLKWhiteboardElement::initWithJson(json, logger);
  depth = 0;
  for (auto e = s; !e->subElements->empty(); e = (*e->subElements)[0]) ++depth;
  EXPECT_EQ(depth, TLKWhiteboardElement::kMaxGroupDepth);
}

TEST_F(ElementFormatsTest, WriterReportsBadContentButStillWrites) {
  auto shortStroke = makeElement(TLKWhiteboardElementTypeDoodle);
  setBytes(shortStroke, "1234");
  auto bytes = shortStroke->toData(logger);
  ASSERT_TRUE(bytes);
  // The 4-byte payload is not a whole point, so the frame is written with the JSON alone and a
  // warning rather than refused.
  EXPECT_EQ(bytes->size(), 2u + ((size_t((*bytes)[0]) << 8) | (*bytes)[1]));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: 准备发送的element data数据长度不正确，4"));

  auto memberless = makeElement(TLKWhiteboardElementTypeCombination);
  // A group without a member list still writes, with a warning.
  EXPECT_TRUE(memberless->toData(logger));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: combination element without subElements"));
}

TEST_F(ElementFormatsTest, StoreFormKeysAndLenientReading) {
  auto e = makeElement(TLKWhiteboardElementTypeDoodle, {{0.5, 0.25}});
  e->rect = ui::Rect::make(0.5, 0.25, 0, 0);
  const Dict j = e->toJson();
  EXPECT_EQ(j["Type"], 1);
  // 0.5 × 100000 = 50000.
  EXPECT_EQ(j["Rect"]["X"], 50000);
  EXPECT_EQ(j["Data"], "AAAAPwAAgD4=");  // 0.5f, 0.25f little-endian
  EXPECT_FALSE(j.contains("Transform"));
  EXPECT_FALSE(j.contains("SubElements"));

  // Whole-valued doubles read as integers, and 4294967295 has all 32 bits set, so the colour reads
  // as −1. "!!" is not Base64, which leaves data present but empty.
  auto back = TLKWhiteboardElement::initWithJson(
      Dict{{"Type", 110.0}, {"Color", 4294967295.0}, {"Data", "!!"}}, logger);
  EXPECT_EQ(back->type, 110);
  EXPECT_EQ(back->color, -1);
  ASSERT_TRUE(back->data);
  EXPECT_TRUE(back->data->empty());
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: invalid Base64 element data of 2 characters"));

  auto group = TLKWhiteboardElement::initWithJson(Dict{{"Type", 200}}, logger);
  ASSERT_TRUE(group->subElements);  // always made for groups
  EXPECT_TRUE(group->subElements->empty());
  // The number 5 is not a dictionary, so it is skipped with a warning and only the line member is
  // kept.
  group = TLKWhiteboardElement::initWithJson(
      Dict{{"Type", 200}, {"SubElements", Dict::array({5, Dict{{"Type", 10}}})}}, logger);
  ASSERT_EQ(group->subElements->size(), 1u);
  EXPECT_EQ((*group->subElements)[0]->type, 10);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: store element member is not a dictionary: 5"));
}

TEST_F(ElementFormatsTest, ArchiveDecodesValuesOnlyAsTheirKind) {
  // Only "t" has the kind the reader expects. The string data, the numeric rect and the string uid
  // are ignored and leave their defaults.
  Dict archive = {{"t", 110}, {"d", "not bytes"}, {"r", 5}, {"u", "x"}};
  auto e = TLKWhiteboardElement::initWithCoder(TLKKeyedUnarchiver(archive));
  EXPECT_EQ(e->type, 110);
  EXPECT_FALSE(e->data);
  EXPECT_EQ(e->rect, ui::Rect{});
  EXPECT_EQ(e->uid, 0);
  EXPECT_TRUE(e->transform.isIdentity());
}

TEST_F(ElementFormatsTest, CloneRules) {
  auto locked = makeElement(TLKWhiteboardElementTypeDoodle, zigzag(3));
  locked->lockStatus = 1;
  locked->selected = 4;  // changing by others only
  auto c = locked->clone(logger);
  // Cloning drops the lock and resets selected to 1, and a stroke's clone shares the point data
  // with the original.
  EXPECT_EQ(c->lockStatus, 0);
  EXPECT_EQ(c->selected, 1);
  EXPECT_EQ(c->data, locked->data);  // shared

  auto text = makeElement(TLKWhiteboardElementTypeText);
  setBytes(text, "abc");
  // Text data, unlike point data, is copied into a new buffer holding the same bytes.
  auto tc = text->clone(logger);
  ASSERT_NE(tc->data, text->data);  // copied
  EXPECT_EQ(*tc->data, *text->data);

  auto group = makeGroup({makeElement(TLKWhiteboardElementTypeLine, zigzag(2))});
  // A group's clone shares the member list, so a member added to the original also shows in the
  // clone.
  auto gc = group->clone(logger);
  group->subElements->push_back(makeElement(TLKWhiteboardElementTypeLine, zigzag(2)));
  EXPECT_EQ(gc->subElements->size(), 2u);

  auto memberless = makeElement(TLKWhiteboardElementTypeCombination);
  // Cloning a group without a member list leaves the clone without one and logs an error.
  EXPECT_FALSE(memberless->clone(logger)->subElements);
  EXPECT_TRUE(log.has(TLKLogLevelError, "wb: combination element without subElements"));
}

TEST_F(ElementFormatsTest, FlagsAndStatus) {
  TLKWhiteboardElement e;
  EXPECT_TRUE(e.transform.isIdentity());
  // The flags are independent: after marking changing-by-others, selecting then deselecting leaves
  // selected at 4.
  e.setChangingByOthers(true);
  e.setSelected(true);
  e.setSelected(false);
  EXPECT_TRUE(e.isChangingByOthers());
  EXPECT_FALSE(e.isChangingBySelf());
  EXPECT_EQ(e.selected, 4);
  // Of the statuses tried, only 1 to 3 count as active.
  for (auto [status, active] :
       {std::pair{1, true}, {2, true}, {3, true}, {4, false}, {6, false}, {7, false}, {99, false}}) {
    e.status = status;
    EXPECT_EQ(e.isActive(), active) << status;
  }
}

TEST_F(ElementFormatsTest, RectWithOffsetTurnsAboutTheCentre) {
  TLKWhiteboardElement e;
  e.rect = ui::Rect::make(1, 1, 4, 2);
  e.offset = {1, 0};
  // The offset shifts the rect by (1, 0); with the identity transform, both methods agree.
  EXPECT_EQ(e.rectWithOffsetWithoutTransform(), ui::Rect::make(2, 1, 4, 2));
  EXPECT_EQ(e.rectWithOffset(), ui::Rect::make(2, 1, 4, 2));
  // A quarter turn about the centre (4, 2) swaps width and height, so the 2 by 4 rect centred
  // there starts at (3, 0).
  e.transform = ui::AffineTransform::rotation(std::numbers::pi / 2);
  const ui::Rect r = e.rectWithOffset();
  EXPECT_NEAR(r.x(), 3, 1e-9);
  EXPECT_NEAR(r.y(), 0, 1e-9);
  EXPECT_NEAR(r.width(), 2, 1e-9);
  EXPECT_NEAR(r.height(), 4, 1e-9);
}

}  // namespace
}  // namespace tlk::test
