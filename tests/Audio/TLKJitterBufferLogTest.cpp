/*
 * Tests the jitter buffer's decision log in two places: the code-to-symbol table, and the dump
 * written when the buffer is destroyed. The dump goes both to info-level "AudioLog of" lines and
 * to the audio entry of the call quality's last frame data. Each test feeds the fixture's buffer
 * with put/putRange, drains it with getFrame, then resets it to read the dump back. The tests
 * cover the span bounds, the 8192-number window and the merging of nearby long waits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Audio/JitterFixture.h"
#include "Audio/TLKJitterBuffer.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;

// Codes without a symbol, such as 9, 12, 98 and 128, give an empty string, and every negative code
// shows as "O". In the 100..127 cases, one underscore follows "1w" per full 5 above 100: 104 gives
// none, 119 gives three and 127 gives five.
TEST(JitterBufferSymbolsTest, EveryCodeHasItsSymbol) {
  const struct {
    int32_t code;
    const char* symbol;
  } cases[] = {
      {0, "0"},    {1, "1"},    {2, "2"},     {8, "8"},       {10, "f"},       {11, "F"},        {20, "n"},
      {21, "N"},   {30, "r"},   {31, "R"},    {40, "d"},      {50, "1-"},      {60, "1--"},      {99, "u"},
      {100, "1w"}, {104, "1w"}, {105, "1w_"}, {119, "1w___"}, {120, "1w____"}, {127, "1w_____"}, {-1, "O"},
      {-127, "O"}, {9, ""},     {12, ""},     {98, ""},       {128, ""},
  };
  // Streaming the code names the failing case.
  for (const auto& c : cases) EXPECT_EQ(TLKJitterBuffer::bufferToString(c.code), c.symbol) << c.code;
}

// Adds readers for the two places the dump lands.
class JitterBufferLogTest : public test::JitterFixture {
 protected:
  // Destroys the buffer; returns the audio logs the call's frame data received.
  std::string destroyAndReadFrameData() {
    // Destroying the buffer is what triggers the dump.
    jb.reset();
    std::string logs;
    // The callback fills logs by reference, so its value is only returned after settle().
    quality.lastFrameData([&](const auto& frameData) { logs = frameData->toDictionary()["audio"].dump(); });
    settle();
    return logs;
  }
  // Keeps only the dump's info lines and drops the buffer's other info output.
  std::vector<std::string> dumpLines() {
    std::vector<std::string> out;
    for (const auto& t : log.texts(TLKLogLevelInfo)) {
      // rfind at position 0 is a starts-with test.
      if (t.rfind("AudioLog of ", 0) == 0) out.push_back(t);
    }
    return out;
  }
};

// 4 is first rebuilt ("f") and then arrives late ("F"). The gap 6..9 before head 11 is handled as
// repeat, repeat, concealment, skip, and then 10 is rebuilt from 11.
TEST_F(JitterBufferLogTest, DumpShowsEveryDecisionUpToTheLastReleasedFrame) {
  putRange(1, 3);
  put(5);
  putRange(11, 12);
  for (int i = 0; i < 4; ++i) jb->getFrame();  // 1 2 3, then 5 rebuilt: f at 4
  put(4);                                      // late after all: F
  for (int i = 0; i < 5; ++i) jb->getFrame();  // r r n at 6 7 8, 9 skipped, f at 10 with 11, then 12
  ASSERT_EQ(jb->lastSeq(), 12);

  // The last released number closes the span and is not part of it.
  EXPECT_EQ(destroyAndReadFrameData(), R"([{"uid":"77","log":"111F1rrn0f1"}])");
  // The header's range includes 12, yet the string holds only the 11 symbols for 1..11.
  EXPECT_THAT(dumpLines(), ElementsAre("AudioLog of 77 (1-12):\n111F1rrn0f1"));
}

// Before any release, the last number is 0, so the range reads 1-0 with an empty log.
TEST_F(JitterBufferLogTest, DumpOfAnUnusedBufferIsEmpty) {
  EXPECT_EQ(destroyAndReadFrameData(), R"([{"uid":"77","log":""}])");
  EXPECT_THAT(dumpLines(), ElementsAre("AudioLog of 77 (1-0):\n"));
}

// Releasing 500..502 logs two symbols; 502 only closes the span.
TEST_F(JitterBufferLogTest, DumpStartsAtTheFirstLoggedNumber) {
  putRange(500, 503);
  for (int i = 0; i < 3; ++i) jb->getFrame();
  jb.reset();
  EXPECT_THAT(dumpLines(), ElementsAre("AudioLog of 77 (500-502):\n11"));
}

// 10000 is far enough ahead that 4..9999 are skipped as "0". The window keeps 8192 numbers before
// 10000, so it starts at 10000 - 8192 = 1808.
TEST_F(JitterBufferLogTest, DumpCoversAtMostTheLast8192Numbers) {
  putRange(1, 3);
  put(10000);
  for (int i = 0; i < 4; ++i) jb->getFrame();
  jb.reset();
  const auto lines = dumpLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "AudioLog of 77 (1808-10000):\n" + std::string(8192, '0'));
}

// Two long waits 4 apart, at 5 and 9, collapse into "u" for every number from 5 to 9, instead of
// each keeping its own "1w" symbol.
TEST_F(JitterBufferLogTest, NearbyLongWaitsAreMergedIntoOneSpan) {
  // A long wait at 5, playing 6..9, another long wait at 9, then 10..14: the waits are 4 apart.
  const auto longWaitAfter = [&](int32_t first, int32_t last) {
    putRange(first, last);
    rebuffer();
    for (int i = 0; i < 25; ++i) jb->getFrame();  // waits: 100 + 24
  };
  longWaitAfter(1, 5);
  longWaitAfter(6, 9);
  putRange(10, 14);
  for (int i = 0; i < 5; ++i) jb->getFrame();
  ASSERT_EQ(jb->lastSeq(), 14);
  jb.reset();
  EXPECT_THAT(dumpLines(), ElementsAre("AudioLog of 77 (1-14):\n1111uuuuu1111"));
}

// With no second wait nearby, 5 keeps "1w____", the table's symbol for code 120.
TEST_F(JitterBufferLogTest, LoneLongWaitKeepsItsOwnSymbol) {
  putRange(1, 5);
  rebuffer();
  for (int i = 0; i < 25; ++i) jb->getFrame();
  putRange(6, 12);
  for (int i = 0; i < 7; ++i) jb->getFrame();
  jb.reset();
  EXPECT_THAT(dumpLines(), ElementsAre("AudioLog of 77 (1-12):\n11111w____111111"));
}

}  // namespace
}  // namespace tlk
