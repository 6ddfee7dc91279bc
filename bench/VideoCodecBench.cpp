// Encode and decode speed through TLKH265 and its codec layer, beside the same work done straight on
// libavcodec. Counters: frames per CPU-second of each, and ours/direct (1.0 = no overhead).
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "Handlers/PXSystemErrorHandler.h"
#include "Runtime/SimRuntime.h"
#include "Video/MovingPicture.h"
#include "Video/TLKH265.h"
#include "Video/TLKNaluFrame.h"

namespace tlk {
namespace {

using codec::CodecType;
// Clip length; the picture cache and the Collector's kept frames are both capped by it.
constexpr int kClipFrames = 30;

struct Shape {
  CodecType type;
  int width, height;
  int64_t preset;
  uint32_t bitRate;  // the preset's cap, which keeps the picture unscaled
};

// range(0) of 1 selects HEVC, anything else H.264; range(1) of 720 gives 1280×720, preset 5 and
// 2.4 Mbit/s, anything else 640×480, preset 4 and 1.2 Mbit/s.
Shape shapeOf(const benchmark::State& state) {
  const bool hevc = state.range(0) == 1;
  const bool hd = state.range(1) == 720;
  return {hevc ? CodecType::HEVC : CodecType::H264, hd ? 1280 : 640, hd ? 720 : 480, hd ? 5 : 4,
          hd ? 2'400'000u : 1'200'000u};
}

// Built once per size on first use and shared by both sides, so ours and direct encode the same
// pictures; std::map keeps the returned reference valid when other sizes are added.
const std::vector<std::shared_ptr<codec::PixelBuffer>>& pictures(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<std::shared_ptr<codec::PixelBuffer>>> cache;
  auto& clip = cache[{width, height}];
  if (clip.empty()) {
    for (int i = 0; i < kClipFrames; ++i) clip.push_back(test::makeMovingPicture(width, height, i));
  }
  return clip;
}

// Keeps only the first 30 encoded frames with their contexts, so one encoded clip can feed the
// decode benchmark, and counts the non-null pictures the decoder hands back.
class Collector final : public TLKH265Delegate {
 public:
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::shared_ptr<TLKVideoFrameContext>> contexts;
  int64_t pictures = 0;
  void encodeOutput(TLKH265&, std::span<const uint8_t> frame,
                    const std::shared_ptr<TLKVideoFrameContext>& context) override {
    if (frames.size() < kClipFrames) {
      frames.emplace_back(frame.begin(), frame.end());
      contexts.push_back(context);
    }
  }
  void decodeOutput(TLKH265&, const std::shared_ptr<codec::PixelBuffer>& picture,
                    const std::shared_ptr<TLKVideoFrameContext>&) override {
    // BM_Decode compares this count with the number of laps.
    pictures += picture != nullptr;
  }
};

// One TLKH265 in virtual time, set up as the send path sets it up.
struct OurCodec {
  SimRuntime rt;
  TLKLogger logger{&rt.clock(), 16};
  PXSystemErrorHandler errors;
  TLKH265 h265{TLKH265Environment{rt, logger, errors}};
  std::shared_ptr<Collector> out = std::make_shared<Collector>();

  // The delegate is set before any encode so no output is lost.
  explicit OurCodec(const Shape& shape) {
    h265.setDelegate(out);
    h265.setH264Preferred(shape.type == CodecType::H264);
    h265.setVideoPreset(shape.preset);
    h265.setAverageBitRate(shape.bitRate);
  }
};

// The encoder configured as our layer configures it.
AVCodecContext* openDirectEncoder(const Shape& s) {
  // libx264 gets NV12 and libx265 planar YUV420P; directFrames builds frames in the same formats.
  const bool h264 = s.type == CodecType::H264;
  const AVCodec* encoder = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = h264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  c->color_range = AVCOL_RANGE_JPEG;
  c->time_base = {1, 30};
  c->framerate = {30, 1};
  c->max_b_frames = 0;
  c->thread_count = 0;  // the encoder picks its threads, as in our layer
  c->gop_size = 240;
  c->bit_rate = s.bitRate;
  c->rc_max_rate = s.bitRate;
  // The buffer is eight sevenths of the rate: 1 200 000 / 7 = 171 428 in integer division, times 8
  // gives 1 371 424.
  c->rc_buffer_size = int(s.bitRate / 7 * 8);
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
  if (h264) {
    av_opt_set(c->priv_data, "level", "4.1", 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    av_opt_set(c->priv_data, "coder", "cabac", 0);
  } else {
    av_opt_set(c->priv_data, "x265-params", "open-gop=0:info=0:log-level=error:level-idc=4.1", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
  }
  // On a failed open the context is freed and null returned; BM_Encode then skips with an error.
  if (avcodec_open2(c, encoder, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// The clip as frames in the encoder's own pixel format, sample for sample the same pictures.
std::vector<AVFrame*> directFrames(const Shape& s) {
  const bool nv12 = s.type == CodecType::H264;
  std::vector<AVFrame*> frames;
  for (const auto& picture : pictures(s.width, s.height)) {
    AVFrame* f = av_frame_alloc();
    f->format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    f->width = s.width;
    f->height = s.height;
    av_frame_get_buffer(f, 0);
    // Luma is copied row by row because the source and frame strides may differ; only width bytes
    // of each row are taken.
    for (int y = 0; y < s.height; ++y) {
      std::memcpy(f->data[0] + y * f->linesize[0],
                  picture->baseAddressOfPlane(0) + y * picture->bytesPerRowOfPlane(0), size_t(s.width));
    }
    // The source's second plane holds interleaved chroma pairs: NV12 copies each row as
    // widthOfPlane(1)·2 bytes, while YUV420P splits even bytes into data[1] and odd bytes into
    // data[2].
    for (int y = 0; y < picture->heightOfPlane(1); ++y) {
      const uint8_t* cbcr = picture->baseAddressOfPlane(1) + y * picture->bytesPerRowOfPlane(1);
      if (nv12) {
        std::memcpy(f->data[1] + y * f->linesize[1], cbcr, size_t(picture->widthOfPlane(1)) * 2);
        continue;
      }
      for (int x = 0; x < picture->widthOfPlane(1); ++x) {
        f->data[1][y * f->linesize[1] + x] = cbcr[2 * x];
        f->data[2][y * f->linesize[2] + x] = cbcr[2 * x + 1];
      }
    }
    frames.push_back(f);
  }
  return frames;
}

// A clip encoded through our layer: wire frames with their contexts.
std::shared_ptr<Collector> encodedClip(const Shape& s) {
  // The codec is destroyed on return; the Collector outlives it through the shared pointer.
  OurCodec encoder(s);
  for (const auto& picture : pictures(s.width, s.height)) {
    encoder.h265.encode(picture, std::make_shared<TLKVideoFrameContext>());
  }
  return encoder.out;
}

// CPU time of the whole process, every codec thread included, in seconds.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ours and direct take turns frame by frame, so that both see the same load on a shared machine.
struct Race {
  double oursSeconds = 0;
  double directSeconds = 0;
  int64_t frames = 0;

  // Runs ours, then direct, splitting the process CPU time at t1. ours/direct is directSeconds
  // over oursSeconds: ours 2.0 s against direct 1.8 s gives 0.9.
  template <typename Ours, typename Direct>
  void lap(Ours&& ours, Direct&& direct) {
    const double t0 = processSeconds();
    ours();
    const double t1 = processSeconds();
    direct();
    directSeconds += processSeconds() - t1;
    oursSeconds += t1 - t0;
    ++frames;
  }

  void report(benchmark::State& state) const {
    state.counters["ours_fps"] = double(frames) / oursSeconds;
    state.counters["direct_fps"] = double(frames) / directSeconds;
    state.counters["ours/direct"] = directSeconds / oursSeconds;
  }
};

void BM_Encode(benchmark::State& state) {
  const Shape s = shapeOf(state);
  OurCodec ours(s);
  AVCodecContext* c = openDirectEncoder(s);
  if (!c) return state.SkipWithError("encoder did not open");
  auto frames = directFrames(s);
  const auto& clip = pictures(s.width, s.height);
  AVPacket* packet = av_packet_alloc();
  Race race;
  for (auto _ : state) {
    // k cycles through 0 to 29, since lap increments race.frames after both sides ran.
    const size_t k = size_t(race.frames) % clip.size();
    race.lap([&] { ours.h265.encode(clip[k], std::make_shared<TLKVideoFrameContext>()); },
             [&] {
               // The lap count, not k, keeps direct timestamps rising after the clip wraps back to
               // frame 0.
               frames[k]->pts = race.frames;
               avcodec_send_frame(c, frames[k]);
               while (avcodec_receive_packet(c, packet) == 0) av_packet_unref(packet);
             });
  }
  race.report(state);
  av_packet_free(&packet);
  for (auto* f : frames) av_frame_free(&f);
  avcodec_free_context(&c);
}

// The clip's frames as a byte stream with start codes and the parameter sets in band.
std::vector<AVPacket*> directPackets(const Collector& clip) {
  std::vector<AVPacket*> packets;
  for (const auto& frame : clip.frames) {
    std::vector<uint8_t> annexB;
    // Our frames are length-prefixed units: each 4-byte big-endian length is replaced by a 00 00
    // 00 01 start code. A prefix of 00 00 00 05 moves pos on by 9; fewer than 4 bytes left end the
    // loop.
    for (size_t pos = 0; pos + 4 <= frame.size(); pos += 4 + readUInt32BE(frame, pos)) {
      annexB.insert(annexB.end(), {0, 0, 0, 1});
      annexB.insert(annexB.end(), frame.begin() + long(pos) + 4,
                    frame.begin() + long(pos) + 4 + long(readUInt32BE(frame, pos)));
    }
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, int(annexB.size()));
    std::copy(annexB.begin(), annexB.end(), p->data);
    packets.push_back(p);
  }
  return packets;
}

void BM_Decode(benchmark::State& state) {
  const Shape s = shapeOf(state);
  const auto clip = encodedClip(s);
  OurCodec ours(s);
  auto packets = directPackets(*clip);
  const AVCodec* decoder =
      avcodec_find_decoder(s.type == CodecType::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  AVCodecContext* c = avcodec_alloc_context3(decoder);
  // One thread and low delay let each packet yield its picture within the same lap, which the
  // per-lap count check below relies on.
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(c, decoder, nullptr);
  AVFrame* frame = av_frame_alloc();
  int64_t decoded = 0;
  Race race;
  for (auto _ : state) {
    const size_t k = size_t(race.frames) % clip->frames.size();
    race.lap([&] { ours.h265.decode(clip->frames[k], clip->contexts[k]); },
             [&] {
               avcodec_send_packet(c, packets[k]);
               while (avcodec_receive_frame(c, frame) == 0) {
                 ++decoded;
                 av_frame_unref(frame);
               }
             });
  }
  // Both sides must have produced one picture per lap, else the run is marked as failed.
  if (ours.out->pictures != race.frames || decoded != race.frames)
    state.SkipWithError("a frame did not decode");
  race.report(state);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  for (auto* p : packets) av_packet_free(&p);
}

// Four cases, each codec at 480 and 720 lines, each run at least 2 s, with the framework's time
// taken as the CPU time of all threads.
void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"hevc", "height"});
  for (int hevc : {0, 1}) {
    for (int height : {480, 720}) b->Args({hevc, height});
  }
  b->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
}

BENCHMARK(BM_Encode)->Apply(shapes);
BENCHMARK(BM_Decode)->Apply(shapes);

}  // namespace
}  // namespace tlk
