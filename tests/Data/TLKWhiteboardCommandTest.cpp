/*
 * Checks how a whiteboard command becomes a wire frame and back: a two-byte big-endian length,
 * that many bytes of JSON holding the command's keys, and the raw payload in the same frame.
 * Setters write typed keys into the command's dict, toData frames it, and initWithData parses it,
 * logging a warning through the fixture's logger whenever input is refused. The tests also cover
 * the keyed-archive form, the debug string and the three-byte data frame context.
 */
#include "Data/TLKWhiteboardCommand.h"

#include <gtest/gtest.h>

#include "Data/TLKDataFrameContext.h"
#include "Data/TLKKeyedArchive.h"
#include "Runtime/Dict.h"
#include "Support/LogCapture.h"

namespace tlk::test {
namespace {

class WhiteboardCommandTest : public ::testing::Test {
 protected:
  // Lines sent to this logger are recorded by the capture, so tests can compare exact warning
  // texts.
  TLKLogger logger;
  LogCapture log{logger};
};

TEST_F(WhiteboardCommandTest, WireRoundTripKeepsDictAndPayload) {
  // The constructor's argument becomes the "ts" key, the only key a fresh command has.
  TLKWhiteboardCommand c(1767225600123);
  EXPECT_EQ(c.dict().dump(), R"({"ts":1767225600123})");
  c.setCommand(TLKWhiteboardCommandTypeCreate);
  c.setEtype(1);
  c.setWbid(2);
  c.setUid(-5);
  c.setEid(9);
  c.setEoe(-1);
  // Values are stored as fixed-point integers scaled by 100000: x 0.1234567 becomes 12345.67 and
  // rounds to 12346, and height 2.000004 becomes 200000.4 and rounds to 200000, so the decoded
  // height is exactly 2.
  c.setRect(ui::Rect::make(0.1234567, -0.5, 1, 2.000004));
  c.setTransform(ui::AffineTransform::rotation(0.3));
  c.setPairedTimestamp(77);
  c.setUndoable(2);
  // Keys set directly on the dict travel with the typed ones, which is why the round trip can
  // compare whole dicts.
  c.dict()["touch"] = "move";
  c.data = std::vector<uint8_t>{1, 2, 3, 0, 255};

  auto back = TLKWhiteboardCommand::initWithData(*c.toData(logger), logger);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dict(), c.dict());
  EXPECT_EQ(back->data, c.data);
  EXPECT_EQ(back->command(), 1);
  EXPECT_EQ(back->etype(), 1);
  EXPECT_EQ(back->wbid(), 2);
  EXPECT_EQ(back->uid(), -5);
  EXPECT_EQ(back->eid(), 9);
  EXPECT_EQ(back->eoe(), -1);
  EXPECT_EQ(back->timestamp(), 1767225600123);
  EXPECT_EQ(back->pairedTimestamp(), 77);
  EXPECT_EQ(back->undoable(), 2);
  EXPECT_EQ(back->dict()["rx"], 12346);  // rounded to nearest
  EXPECT_NEAR(back->rect().height(), 2.00000, 1e-9);
  EXPECT_NEAR(back->transform().b, std::sin(0.3), 1e-5);

  // With no payload, the decoded command has no data at all rather than an empty vector.
  c.data.reset();
  back = TLKWhiteboardCommand::initWithData(*c.toData(logger), logger);
  EXPECT_FALSE(back->data);
}

TEST_F(WhiteboardCommandTest, AbsentOrIllTypedKeysReadAsDefaults) {
  auto c = TLKWhiteboardCommand::initWithData(
      [] {
        // A string command, a number too large for an integer, an array uid, a string coordinate
        // and a number as transform each fail their type check and read as zero or identity. "ts"
        // is missing and reads as 0. The JSON is shorter than 256 bytes, so the high length byte
        // is 0.
        const std::string json = R"({"c":"1","wbid":1e20,"uid":[7],"rx":"a","transform":5})";
        std::vector<uint8_t> b{0, uint8_t(json.size())};
        b.insert(b.end(), json.begin(), json.end());
        return b;
      }(),
      logger);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->command(), 0);
  EXPECT_EQ(c->wbid(), 0);
  EXPECT_EQ(c->uid(), 0);
  EXPECT_EQ(c->timestamp(), 0);
  EXPECT_EQ(c->rect(), ui::Rect{});
  EXPECT_TRUE(c->transform().isIdentity());
}

TEST_F(WhiteboardCommandTest, LengthFieldIsBigEndianAndNeverWraps) {
  TLKWhiteboardCommand c(0);
  // {"ts":0,"pad":""} is 17 bytes, so the pad makes the JSON exactly 300 bytes, 0x012C, written
  // high byte first.
  c.dict()["pad"] = std::string(300 - std::string(R"({"ts":0,"pad":""})").size(), 'x');
  auto bytes = *c.toData(logger);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x2C);

  // 70000 bytes of JSON would wrap the 16-bit length and make every receiver mis-read the message.
  c.dict()["pad"] = std::string(70000, 'x');
  EXPECT_FALSE(c.toData(logger));
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning, "wb: json header of 70017 bytes does not fit its 16-bit length, not sent"));
  // 17 + (65535 − 17) = 65535 is the largest length the field holds, and it is still sent.
  c.dict()["pad"] = std::string(65535 - 17, 'x');
  EXPECT_TRUE(c.toData(logger));
}

TEST_F(WhiteboardCommandTest, MalformedMessagesAreRefused) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* warning;
  };
  // One byte leaves no room for the length. A length of 65535 claims far more than the two bytes
  // present. A JSON string and a truncated literal are refused as not an object or not parsable.
  // Each case must log exactly one warning.
  const Case cases[] = {
      {{7}, "wb: invalid whiteboard message data, <07>"},
      {{0xFF, 0xFF, '{', '}'}, "wb: invalid whiteboard message data, <ffff7b7d> jsonLen:65535"},
      {{0, 2, '"', '"'}, "wb: error to deserializing the JSON data"},
      {{0, 3, 'n', 'u', 'l'}, "wb: error to deserializing the JSON data"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_FALSE(TLKWhiteboardCommand::initWithData(c.bytes, logger));
    EXPECT_EQ(log.texts(TLKLogLevelWarning), std::vector<std::string>{c.warning});
  }
}

TEST_F(WhiteboardCommandTest, UnwritableDictIsReported) {
  TLKWhiteboardCommand c(1);
  // These bytes are not valid UTF-8, so the JSON writer fails, and toData and toString each log
  // one warning.
  c.dict()["text"] = std::string("\xff\xfe");
  EXPECT_FALSE(c.toData(logger));
  EXPECT_FALSE(c.toString(logger));
  const auto warnings = log.texts(TLKLogLevelWarning);
  ASSERT_EQ(warnings.size(), 2u);
  // rfind at position 0 is a starts-with check; the rest of the message carries the serializer's
  // own error text.
  EXPECT_EQ(warnings[0].rfind("wb: error to serializing the json, ", 0), 0u);

  log.clear();
  // A dict that is an array rather than an object is refused before serializing, with a warning of
  // its own.
  c.dict() = Dict::array();
  EXPECT_FALSE(c.toData(logger));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "wb: invalid data to json"));
}

TEST_F(WhiteboardCommandTest, ToStringShowsJsonAndPayload) {
  TLKWhiteboardCommand c(5);
  c.setCommand(20);
  // The string is the JSON, then "; payload:" and the payload as lowercase hex in angle brackets,
  // or "(null)" when there is none. Keys keep insertion order, so "ts" comes first.
  EXPECT_EQ(*c.toString(logger), R"({"ts":5,"c":20}; payload:(null))");
  c.data = std::vector<uint8_t>{0xAB, 0xCD};
  EXPECT_EQ(*c.toString(logger), R"({"ts":5,"c":20}; payload:<abcd>)");
}

TEST_F(WhiteboardCommandTest, ArchiveKeepsDictAndDataByKind) {
  TLKWhiteboardCommand c(5);
  c.setEid(3);
  c.data = std::vector<uint8_t>{9, 8};
  TLKKeyedArchiver coder;
  c.encodeWithCoder(coder);
  auto back = TLKWhiteboardCommand::initWithCoder(TLKKeyedUnarchiver(coder.archive()));
  EXPECT_EQ(back->dict(), c.dict());
  EXPECT_EQ(back->data, c.data);

  // The dict given as an array and the data given as a string are both ignored, because decoding
  // accepts each key only as its own kind. This leaves an empty object and no data.
  const Dict wrongKinds = {{"dict", Dict::array({1})}, {"data", "AQI="}};
  back = TLKWhiteboardCommand::initWithCoder(TLKKeyedUnarchiver(wrongKinds));
  EXPECT_EQ(back->dict(), Dict::object());
  EXPECT_FALSE(back->data);
}

TEST_F(WhiteboardCommandTest, DataFrameContextIsExactlyThreeBytes) {
  const TLKDataFrameContext ctx{200, 0x1234};
  const auto bytes = ctx.toData();
  // The type takes one byte and the 16-bit attribute follows big-endian, so 0x1234 becomes 0x12,
  // 0x34.
  EXPECT_EQ(bytes, (std::array<uint8_t, 3>{200, 0x12, 0x34}));
  auto back = TLKDataFrameContext::initWithData(bytes, logger);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, 200);
  EXPECT_EQ(back->attribute, 0x1234);
  EXPECT_EQ(TLKDataFrameContext{}.toData(), (std::array<uint8_t, 3>{0, 0, 0}));

  // Only exactly three bytes are accepted. Shorter and longer inputs alike are refused, with the
  // size in the warning.
  for (size_t n : {0, 2, 4}) {
    log.clear();
    EXPECT_FALSE(TLKDataFrameContext::initWithData(std::vector<uint8_t>(n, 1), logger));
    EXPECT_TRUE(
        log.has(TLKLogLevelWarning, "wb: data context data size " + std::to_string(n) + " is not correct."));
  }
}

}  // namespace
}  // namespace tlk::test
