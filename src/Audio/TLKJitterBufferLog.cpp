/*
 * Renders the jitter buffer's per-number event log as text when the buffer is destroyed. The
 * destructor takes the lock, empties the frame list and calls `dumpSeqlog`, which picks the logged
 * range, merges nearby long waits in place and maps each code through `bufferToString`. The text
 * goes to the logger and to the quality manager's frame data for `rOid`.
 */
#include <algorithm>
#include <functional>

#include "Audio/TLKJitterBuffer.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {

// Further back than this the dump is cut.
constexpr int32_t kMaxDumpSpan = 8192;
// Code written over merged runs of long waits (codes 120..127); it prints as "u".
constexpr int8_t kMergedWaits = 99;
constexpr int8_t kLongWait = 120;

bool isLongWait(int8_t code) {
  return code >= kLongWait;
}

}  // namespace

std::string_view TLKJitterBuffer::bufferToString(int32_t code) {
  if (code < 0) return "O";
  if (code >= 100 && code <= 127) {
    static constexpr std::string_view kWaits = "1w_____";
    // One underscore per five steps above 100: 100 gives "1w", 112 gives "1w__", and 125 to 127
    // give "1w_____".
    return kWaits.substr(0, 2 + size_t((code - 100) / 5));
  }
  if (code >= 1 && code <= 8) {
    static constexpr std::string_view kDigits = "12345678";
    return kDigits.substr(size_t(code - 1), 1);
  }
  switch (code) {
    case 0:
      return "0";
    case 10:
      return "f";
    case 11:
      return "F";
    case 20:
      return "n";
    case 21:
      return "N";
    case 30:
      return "r";
    case 31:
      return "R";
    case 40:
      return "d";
    case 50:
      return "1-";
    case 60:
      return "1--";
    case 99:
      return "u";
    default:
      return "";
  }
}

std::string TLKJitterBuffer::dumpSeqlog(int32_t& start, int32_t& end) {
  end = lastSeq_;
  // The first entry with a code (0 is "nothing logged").
  const auto last = seqlog_.begin() + std::max(end, 1);
  const auto logged = std::find_if(seqlog_.begin() + 1, last, std::identity{});
  // With nothing logged, `start` lands on or past `end`, so the dump is empty.
  start = logged == last ? end : int32_t(logged - seqlog_.begin());
  if (end < 2) start = 1;
  if (end - start > kMaxDumpSpan) start = end - kMaxDumpSpan;

  // Runs of long waits close to each other read as one span.
  for (int32_t j = start; j < end;) {
    const int8_t code = seqlog_[size_t(j)];
    int32_t next = 0;
    if (code == kMergedWaits || isLongWait(code)) {
      // Looks at most 19 numbers ahead. The entry at `next` is overwritten too, so the loop
      // resumes on a merged code and can extend the run further; long waits at 10 and 25 become
      // "u" from 10 through 25.
      for (int32_t k = j + 1; k < end && k < j + 20; ++k) {
        if (isLongWait(seqlog_[size_t(k)])) {
          next = k;
          break;
        }
      }
    }
    if (next == 0) {
      ++j;
      continue;
    }
    std::fill(seqlog_.begin() + j, seqlog_.begin() + next + 1, kMergedWaits);
    j = next;
  }

  std::string text;
  text.reserve(size_t(end - start) + 16);
  for (int32_t j = start; j < end; ++j) text += bufferToString(seqlog_[size_t(j)]);
  return text;
}

TLKJitterBuffer::~TLKJitterBuffer() {
  int32_t start = 0;
  int32_t end = 0;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    text = dumpSeqlog(start, end);
  }
  const int64_t uid = from();
  TLK_LOG(logger_, TLKLogLevelInfo, "AudioLog of %lld (%d-%d):\n%@", uid, start, end, text);
  // The callback captures copies of the uid, the text and the oid rather than `this`, so it needs
  // nothing from the object being destroyed.
  quality_.frameDataForid(rOid_, TLKFrameDataTypeAudio,
                          [uid, text, oid = rOid_](const std::shared_ptr<TLKFrameData>& frameData) {
                            if (frameData) frameData->addData(TLKFrameDataTypeAudio, uid, text, oid);
                          });
}

}  // namespace tlk
