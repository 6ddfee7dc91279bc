/*
 * Parses H.264 and HEVC sequence parameter sets just far enough to learn the picture size, chroma
 * format, bit depths and the profile fields that the configuration records copy. Each parser walks
 * the fields in stream order through an RbspReader and rejects out-of-range ids and counts as it
 * goes. Reads past the end yield zeros, so a single overrun check after the last needed field
 * catches a truncated set. Both parsers then pass the coded size, the crop offsets scaled by
 * chroma subsampling, and nothing else to croppedSize.
 */
#include "Platform/Codec/SequenceParameterSet.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "Platform/Codec/RbspReader.h"

namespace tlk::codec {
namespace {

constexpr int64_t kMaxDimension = 16384;

// These are the profile_idc values whose SPS carries chroma_format_idc, bit depths and scaling
// lists; for any other profile the struct's defaults of 4:2:0 and 8 bits stand.
bool isH264HighProfile(uint8_t profileIdc) {
  constexpr uint8_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  return std::find(std::begin(kHigh), std::end(kHigh), profileIdc) != std::end(kHigh);
}

// H.264 7.3.2.1.1.1: the list's values only matter to the decoder; here they are read past.
void skipScalingList(RbspReader& reader, int size) {
  int lastScale = 8;
  int nextScale = 8;
  // Once nextScale reaches 0, no more deltas are read, although the loop still runs on. Example:
  // lastScale 8 with a delta of -10 gives (-2 % 256 + 256) % 256 = 254.
  for (int j = 0; j < size && !reader.overrun(); ++j) {
    // A delta outside the standard's -128..127 must not overflow: wrapped the same way, in 64 bits.
    if (nextScale != 0) nextScale = int(((int64_t(lastScale) + reader.se()) % 256 + 256) % 256);
    lastScale = nextScale == 0 ? lastScale : nextScale;
  }
}

// Cropped size in pixels, or empty when the crop leaves nothing or the size is out of range.
std::optional<std::pair<int, int>> croppedSize(int64_t width, int64_t height, int64_t cropX, int64_t cropY) {
  // The range is checked on the coded size, before cropping, which keeps the int conversions below
  // in range.
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
  // A crop reaching the full side would leave zero pixels, so any size returned is at least 1 by
  // 1.
  if (cropX >= width || cropY >= height) return std::nullopt;
  return std::make_pair(int(width - cropX), int(height - cropY));
}

}  // namespace

std::optional<SequenceParameterSet> parseH264SequenceParameterSet(std::span<const uint8_t> nalUnit) {
  // The unit must hold the header byte plus profile_idc, the constraint flags and level_idc, and
  // the low five header bits must give NAL type 7.
  if (nalUnit.size() < 4 || (nalUnit[0] & 0x1F) != 7) return std::nullopt;
  RbspReader r(nalUnit);
  r.skip(8);
  SequenceParameterSet sps;
  sps.profileIdc = uint8_t(r.u(8));
  sps.constraintFlags = uint8_t(r.u(8));
  sps.levelIdc = uint8_t(r.u(8));
  if (r.ue() > 31) return std::nullopt;  // seq_parameter_set_id
  bool separateColourPlane = false;
  if (isH264HighProfile(sps.profileIdc)) {
    sps.chromaFormat = int(r.ue());
    if (sps.chromaFormat > 3) return std::nullopt;
    if (sps.chromaFormat == 3) separateColourPlane = r.u(1);
    const uint32_t depthLuma = r.ue();
    const uint32_t depthChroma = r.ue();
    if (depthLuma > 6 || depthChroma > 6) return std::nullopt;
    sps.bitDepthLuma = int(depthLuma) + 8;
    sps.bitDepthChroma = int(depthChroma) + 8;
    r.skip(1);  // qpprime_y_zero_transform_bypass_flag
    if (r.u(1)) {
      // A 4:4:4 stream has 12 lists and every other format has 8; the first 6 are 4x4 lists of 16
      // coefficients and the rest are 8x8 lists of 64.
      const int lists = sps.chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (r.u(1)) skipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  if (r.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
  const uint32_t pocType = r.ue();
  // Only picture-order-count types 0, 1 and 2 are valid, and each carries different fields before
  // max_num_ref_frames.
  if (pocType == 0) {
    if (r.ue() > 12) return std::nullopt;
  } else if (pocType == 1) {
    // These are delta_pic_order_always_zero_flag, offset_for_non_ref_pic and
    // offset_for_top_to_bottom_field, followed by up to 255 offsets; the loop stops early once the
    // data runs out.
    r.skip(1);
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    if (cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle && !r.overrun(); ++i) r.se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  r.ue();     // max_num_ref_frames
  r.skip(1);  // gaps_in_frame_num_value_allowed_flag
  // The value is widened before adding 1, so the largest ue() value cannot wrap to 0; oversized
  // sizes are refused later by croppedSize.
  const int64_t widthInMbs = int64_t(r.ue()) + 1;
  const int64_t heightInMapUnits = int64_t(r.ue()) + 1;
  const bool frameMbsOnly = r.u(1);
  if (!frameMbsOnly) r.skip(1);  // mb_adaptive_frame_field_flag
  r.skip(1);                     // direct_8x8_inference_flag
  int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.u(1)) {
    cropLeft = r.ue();
    cropRight = r.ue();
    cropTop = r.ue();
    cropBottom = r.ue();
  }
  // Any field above may have been read as zeros past the end, and refusing on overrun keeps a
  // truncated SPS from yielding a size.
  if (r.overrun()) return std::nullopt;

  // Crop offsets count in chroma units: 2 luma samples across for 4:2:0 and 4:2:2, 2 down for
  // 4:2:0, and 1 otherwise, including with separate colour planes.
  const int chromaArrayType = separateColourPlane ? 0 : sps.chromaFormat;
  const int64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
  const int64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  const int64_t cropUnitY = subHeight * (frameMbsOnly ? 1 : 2);
  const int64_t width = widthInMbs * 16;
  const int64_t height = heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2);
  // Example: progressive 1920x1080 4:2:0 codes 120 by 68 macroblocks, which is 1920x1088, with
  // crop_bottom 4. Cropping 4 * 2 = 8 rows gives 1080.
  auto size =
      croppedSize(width, height, (cropLeft + cropRight) * subWidth, (cropTop + cropBottom) * cropUnitY);
  if (!size) return std::nullopt;
  std::tie(sps.width, sps.height) = *size;
  return sps;
}

std::optional<SequenceParameterSet> parseHEVCSequenceParameterSet(std::span<const uint8_t> nalUnit) {
  // The unit must hold the 2-byte header, one byte of ids and flags, and the 12 general profile
  // bytes, and its NAL type must be 33, which is an SPS.
  if (nalUnit.size() < 15 || ((nalUnit[0] >> 1) & 0x3F) != 33) return std::nullopt;
  RbspReader r(nalUnit);
  r.skip(16 + 4);  // NAL header, sps_video_parameter_set_id
  SequenceParameterSet sps;
  const int maxSubLayersMinus1 = int(r.u(3));
  if (maxSubLayersMinus1 > 6) return std::nullopt;
  sps.maxSubLayers = maxSubLayersMinus1 + 1;
  sps.temporalIdNested = r.u(1);
  // profile_tier_level(1, maxSubLayersMinus1): the general part is byte aligned at offset 3.
  auto general = r.bytes(3, sps.generalProfileTierLevel.size());
  if (general.empty()) return std::nullopt;
  std::copy(general.begin(), general.end(), sps.generalProfileTierLevel.begin());
  // This moves the reader from byte 3 past those 12 bytes to byte 15, where the sub-layer flags
  // begin.
  r.skip(96);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.u(1);
    levelPresent[i] = r.u(1);
  }
  // With sub-layers present, the flag pairs are padded out to 8 pairs. For example, 2 sub-layers
  // take 4 flag bits plus 12 reserved bits, 16 bits in all.
  if (maxSubLayersMinus1 > 0) r.skip(2 * (8 - maxSubLayersMinus1));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) r.skip(88);
    if (levelPresent[i]) r.skip(8);
  }
  if (r.ue() > 15) return std::nullopt;  // sps_seq_parameter_set_id
  sps.chromaFormat = int(r.ue());
  if (sps.chromaFormat > 3) return std::nullopt;
  bool separateColourPlane = false;
  if (sps.chromaFormat == 3) separateColourPlane = r.u(1);
  // HEVC codes the luma size directly rather than in blocks minus one, so a zero size reaches
  // croppedSize and is refused there.
  const int64_t width = r.ue();
  const int64_t height = r.ue();
  int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.u(1)) {
    cropLeft = r.ue();
    cropRight = r.ue();
    cropTop = r.ue();
    cropBottom = r.ue();
  }
  const uint32_t depthLuma = r.ue();
  const uint32_t depthChroma = r.ue();
  // Bit depths come out in 8..16; the overrun check sits here because no later field is needed.
  if (r.overrun() || depthLuma > 8 || depthChroma > 8) return std::nullopt;
  sps.bitDepthLuma = int(depthLuma) + 8;
  sps.bitDepthChroma = int(depthChroma) + 8;

  const int chromaArrayType = separateColourPlane ? 0 : sps.chromaFormat;
  const int64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
  const int64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  auto size =
      croppedSize(width, height, (cropLeft + cropRight) * subWidth, (cropTop + cropBottom) * subHeight);
  if (!size) return std::nullopt;
  std::tie(sps.width, sps.height) = *size;
  return sps;
}

}  // namespace tlk::codec
