/*
 * Builds immutable descriptions of H.264 and HEVC streams from caller-supplied parameter sets and
 * turns them back into decoder configuration records. Each factory first checks the set count,
 * each set's size and its NAL type, then parses the SPS for size and profile fields. Only after
 * that does it call the private constructor, which copies every set into owned storage.
 * getParameterSetAtIndex serves both codec-specific getters, and decoderConfigurationRecord picks
 * the avcC or hvcC layout by codec, writing each set's length in 16 bits.
 */
#include "Platform/Codec/VideoFormatDescription.h"

#include <map>

namespace tlk::codec {
namespace {

constexpr size_t kMaxParameterSetSize = 0xFFFF;  // the configuration records store 16-bit lengths
constexpr size_t kMaxParameterSets = 32;

int h264Type(std::span<const uint8_t> nal) {
  return nal[0] & 0x1F;
}
int hevcType(std::span<const uint8_t> nal) {
  return (nal[0] >> 1) & 0x3F;
}

// This is the size of the length field ahead of each NAL unit in a frame; the records store it
// minus one in two bits.
bool validHeaderLength(int length) {
  return length == 1 || length == 2 || length == 4;
}

// The minimum size ensures a type byte exists to read, and the cap of 32 sets keeps the per-type
// counts small enough for the records' count fields.
bool setSizesValid(ParameterSetList sets, size_t minSize) {
  if (sets.size() > kMaxParameterSets) return false;
  for (auto set : sets) {
    if (set.size() < minSize || set.size() > kMaxParameterSetSize) return false;
  }
  return true;
}

void appendU16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

}  // namespace

VideoFormatDescription::VideoFormatDescription(CodecType type, ParameterSetList sets,
                                               const SequenceParameterSet& sps, int nalUnitHeaderLength)
    : codecType_(type), sps_(sps), nalUnitHeaderLength_(nalUnitHeaderLength) {
  // Each span is copied, so the description owns its bytes and outlives the caller's buffers.
  for (auto set : sets) parameterSets_.emplace_back(set.begin(), set.end());
}

StatusOr<std::shared_ptr<const VideoFormatDescription>> VideoFormatDescription::createFromH264ParameterSets(
    ParameterSetList sets, int nalUnitHeaderLength) {
  using Result = StatusOr<std::shared_ptr<const VideoFormatDescription>>;
  if (sets.size() < 2 || !validHeaderLength(nalUnitHeaderLength) || !setSizesValid(sets, 2)) {
    return Result::failure(kCodecParameterErr);
  }
  // Only the first set may be the SPS (type 7) and every later one must be a PPS (type 8), which
  // is why avcRecord can take set 0 as the SPS.
  if (h264Type(sets[0]) != 7) return Result::failure(kCodecParameterErr);
  for (auto pps : sets.subspan(1)) {
    if (h264Type(pps) != 8) return Result::failure(kCodecParameterErr);
  }
  auto sps = parseH264SequenceParameterSet(sets[0]);
  if (!sps) return Result::failure(kCodecParameterErr);
  return {kCodecNoErr, std::shared_ptr<const VideoFormatDescription>(
                           new VideoFormatDescription(CodecType::H264, sets, *sps, nalUnitHeaderLength))};
}

StatusOr<std::shared_ptr<const VideoFormatDescription>> VideoFormatDescription::createFromHEVCParameterSets(
    ParameterSetList sets, int nalUnitHeaderLength) {
  using Result = StatusOr<std::shared_ptr<const VideoFormatDescription>>;
  // At least three sets are required because a VPS, an SPS and a PPS are each needed.
  if (sets.size() < 3 || !validHeaderLength(nalUnitHeaderLength) || !setSizesValid(sets, 3)) {
    return Result::failure(kCodecParameterErr);
  }
  // counts[0..2] tally VPS (32), SPS (33) and PPS (34), and any other type is refused. firstSps
  // keeps the first SPS in list order because counts[1] is 0 only until that SPS is seen.
  int counts[3] = {};
  std::span<const uint8_t> firstSps;
  for (auto set : sets) {
    const int type = hevcType(set);
    if (type < 32 || type > 34) return Result::failure(kCodecParameterErr);
    if (type == 33 && counts[1] == 0) firstSps = set;
    ++counts[type - 32];
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return Result::failure(kCodecParameterErr);
  auto sps = parseHEVCSequenceParameterSet(firstSps);
  if (!sps) return Result::failure(kCodecParameterErr);
  return {kCodecNoErr, std::shared_ptr<const VideoFormatDescription>(
                           new VideoFormatDescription(CodecType::HEVC, sets, *sps, nalUnitHeaderLength))};
}

Status VideoFormatDescription::getParameterSetAtIndex(CodecType type, size_t index,
                                                      std::span<const uint8_t>* set, size_t* count) const {
  // A codec mismatch fails before anything is written. `count` is written even when `index` is out
  // of range, and with `set` null the index is never checked, so passing a null `set` queries only
  // the count.
  if (codecType_ != type) return kCodecParameterErr;
  if (count) *count = parameterSets_.size();
  if (set) {
    if (index >= parameterSets_.size()) return kCodecParameterErr;
    *set = parameterSets_[index];
  }
  return kCodecNoErr;
}

Status VideoFormatDescription::getH264ParameterSetAtIndex(size_t index, std::span<const uint8_t>* set,
                                                          size_t* count) const {
  return getParameterSetAtIndex(CodecType::H264, index, set, count);
}

Status VideoFormatDescription::getHEVCParameterSetAtIndex(size_t index, std::span<const uint8_t>* set,
                                                          size_t* count) const {
  return getParameterSetAtIndex(CodecType::HEVC, index, set, count);
}

std::vector<uint8_t> VideoFormatDescription::decoderConfigurationRecord() const {
  // The factories set codecType_ only to H264 or HEVC, so anything that is not H264 here is HEVC.
  return codecType_ == CodecType::H264 ? avcRecord() : hevcRecord();
}

std::vector<uint8_t> VideoFormatDescription::avcRecord() const {
  // Set 0 is the SPS, at least 4 bytes long as its parser required, and its bytes 1..3
  // (profile_idc, constraint flags, level_idc) are copied into the record header. The length field
  // size minus one goes in the low two bits of the fifth byte.
  const auto& sps = parameterSets_[0];
  std::vector<uint8_t> out = {1, sps[1], sps[2], sps[3], uint8_t(0xFC | (nalUnitHeaderLength_ - 1)), 0xE1};
  appendU16(out, sps.size());
  out.insert(out.end(), sps.begin(), sps.end());
  // The PPS count fits in one byte; it is at most 31 because sets are capped at 32.
  out.push_back(uint8_t(parameterSets_.size() - 1));
  for (size_t i = 1; i < parameterSets_.size(); ++i) {
    appendU16(out, parameterSets_[i].size());
    out.insert(out.end(), parameterSets_[i].begin(), parameterSets_[i].end());
  }
  return out;
}

std::vector<uint8_t> VideoFormatDescription::hevcRecord() const {
  std::vector<uint8_t> out;
  out.reserve(64);
  out.push_back(1);  // configurationVersion
  out.insert(out.end(), sps_.generalProfileTierLevel.begin(), sps_.generalProfileTierLevel.end());
  out.push_back(0xF0);  // reserved, min_spatial_segmentation_idc = 0
  out.push_back(0x00);
  out.push_back(0xFC);  // reserved, parallelismType unknown
  out.push_back(uint8_t(0xFC | sps_.chromaFormat));
  out.push_back(uint8_t(0xF8 | (sps_.bitDepthLuma - 8)));
  out.push_back(uint8_t(0xF8 | (sps_.bitDepthChroma - 8)));
  appendU16(out, 0);  // avgFrameRate unknown
  // maxSubLayers (1..7) sits above the nesting flag, and the length field size minus one fills the
  // low two bits; for example, a 4-byte field is stored as 3.
  out.push_back(
      uint8_t((sps_.maxSubLayers << 3) | (sps_.temporalIdNested ? 0x04 : 0) | (nalUnitHeaderLength_ - 1)));
  std::map<int, std::vector<const std::vector<uint8_t>*>> arrays;  // VPS, SPS, PPS in that order
  // std::map orders the arrays by NAL type 32, 33, 34, so VPS, SPS and PPS come out in that order,
  // each array keeping the caller's order within its type.
  for (const auto& set : parameterSets_) arrays[(set[0] >> 1) & 0x3F].push_back(&set);
  out.push_back(uint8_t(arrays.size()));
  for (const auto& [type, units] : arrays) {
    out.push_back(uint8_t(0x80 | type));  // array_completeness
    appendU16(out, units.size());
    for (const auto* unit : units) {
      appendU16(out, unit->size());
      out.insert(out.end(), unit->begin(), unit->end());
    }
  }
  return out;
}

}  // namespace tlk::codec
