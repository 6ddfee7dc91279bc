/*
 * Turns WebP, JPEG and PNG bytes into Images, and Images back into PNG or JPEG bytes. Each decoder
 * reads the header first and asks newSurface for a blank ARGB32 surface of that size, which is
 * refused beyond the size limits. It then has its library write pixels straight into the surface
 * in cairo's byte order. finish then premultiplies where the library gave straight alpha and
 * adopts the surface. encodePNG goes through straightPixels to undo premultiplication, while
 * encodeJPEG hands the stored bytes over directly.
 */
#include "Platform/UI/ImageCodec.h"

#include <cairo.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tlk::ui {

namespace {

// cairo ARGB32 keeps each pixel as one native-endian 32-bit word, so memory holds B, G, R, A on
// little-endian machines and A, R, G, B on big-endian ones; every library format below is picked
// from this.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// A blank surface, for a picture of an acceptable size.
cairo_surface_t* newSurface(int width, int height, int64_t maxPixels) {
  // maxPixels lets a caller set a tighter limit than Image::kMaxPixels. The product is taken in
  // int64 so it cannot wrap.
  if (!Image::isAcceptableSize(width, height) || int64_t(width) * height > maxPixels) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  return s;
}

std::shared_ptr<const Image> finish(cairo_surface_t* s, bool premultiply, double scale) {
  if (premultiply) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    uint8_t* base = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(base + size_t(y) * stride);
      for (int x = 0; x < w; ++x) {
        const uint32_t p = row[x], a = p >> 24;
        // Opaque pixels are already premultiplied. Others have each channel scaled by alpha with
        // rounding: a = 128, c = 255 gives (32640 + 127) / 255 = 128.
        if (a == 255) continue;
        auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
        row[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
      }
    }
  }
  // Tells cairo its memory was changed behind its back before the surface is adopted.
  cairo_surface_mark_dirty(s);
  return Image::adopt(s, scale);
}

std::shared_ptr<const Image> decodeWebP(std::span<const uint8_t> bytes, double scale, int64_t maxPixels) {
  int w = 0, h = 0;
  // Fails for anything that is not WebP, and the null result lets decodeImage go on to the other
  // formats.
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return nullptr;
  cairo_surface_t* s = newSurface(w, h, maxPixels);
  if (!s) return nullptr;
  uint8_t* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // The decoder is told the whole surface, padding included, is its buffer.
  const size_t size = size_t(stride) * h;
  const uint8_t* ok = kLittleEndian ? WebPDecodeBGRAInto(bytes.data(), bytes.size(), dst, size, stride)
                                    : WebPDecodeARGBInto(bytes.data(), bytes.size(), dst, size, stride);
  if (!ok) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return finish(s, true, scale);
}

bool looksLikeJPEG(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

std::shared_ptr<const Image> decodeJPEG(std::span<const uint8_t> bytes, double scale, int64_t maxPixels) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return nullptr;
  std::shared_ptr<const Image> result;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  auto* src = const_cast<unsigned char*>(bytes.data());  // the API is not const-correct; it only reads
  // tjDecompressHeader3 takes the length as unsigned long, so inputs over 4 GiB are refused rather
  // than passed in truncated.
  if (bytes.size() <= 0xFFFFFFFFul &&
      tjDecompressHeader3(tj, src, bytes.size(), &w, &h, &subsamp, &colorspace) == 0) {
    if (cairo_surface_t* s = newSurface(w, h, maxPixels)) {
      const int rc =
          tjDecompress2(tj, src, bytes.size(), cairo_image_surface_get_data(s), w,
                        cairo_image_surface_get_stride(s), h, kLittleEndian ? TJPF_BGRA : TJPF_ARGB, 0);
      // A warning (say, a picture cut short) still leaves a usable picture.
      if (rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING) {
        // No premultiply pass: JPEG has no alpha, so every decoded pixel is opaque.
        result = finish(s, false, scale);
      } else {
        cairo_surface_destroy(s);
      }
    }
  }
  tjDestroy(tj);
  return result;
}

std::shared_ptr<const Image> decodePNG(std::span<const uint8_t> bytes, double scale, int64_t maxPixels) {
  // A PNG signature check comes first, because every input that is neither WebP nor JPEG lands
  // here.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  image.format = kLittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  // Sides are clamped to 2^30 before the int cast so a huge unsigned width cannot turn negative.
  // The clamped value is still refused, for example 3,000,000,000 becomes 2^30 and fails
  // isAcceptableSize.
  cairo_surface_t* s = newSurface(static_cast<int>(std::min<png_uint_32>(image.width, 1u << 30)),
                                  static_cast<int>(std::min<png_uint_32>(image.height, 1u << 30)), maxPixels);
  if (!s) {
    png_image_free(&image);
    return nullptr;
  }
  // Rows are written at the surface's stride, so padding between rows is kept.
  if (!png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(s),
                             cairo_image_surface_get_stride(s), nullptr)) {
    png_image_free(&image);
    cairo_surface_destroy(s);
    return nullptr;
  }
  return finish(s, true, scale);
}

// Straight-alpha BGRA (or ARGB on big-endian machines) rows of a picture.
std::vector<uint8_t> straightPixels(const Image& image) {
  const int w = image.pixelWidth(), h = image.pixelHeight();
  // Rows are packed tightly at w * 4 bytes, unlike the surface's stride. Each 0xAARRGGBB word from
  // pixelAt lands in native byte order.
  std::vector<uint8_t> out(size_t(w) * h * 4);
  auto* dst = reinterpret_cast<uint32_t*>(out.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[size_t(y) * w + x] = image.pixelAt(x, y);
  return out;
}

}  // namespace

std::shared_ptr<const Image> decodeImage(std::span<const uint8_t> bytes, double scale, int64_t maxPixels) {
  // WebP's header check is cheap and simply fails on other data. JPEG is picked by its magic
  // bytes, and anything else is tried as PNG.
  if (bytes.empty()) return nullptr;
  if (auto webp = decodeWebP(bytes, scale, maxPixels)) return webp;
  if (looksLikeJPEG(bytes)) return decodeJPEG(bytes, scale, maxPixels);
  return decodePNG(bytes, scale, maxPixels);
}

std::optional<std::vector<uint8_t>> encodePNG(const Image& image) {
  std::vector<uint8_t> pixels = straightPixels(image);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.pixelWidth());
  png.height = static_cast<png_uint_32>(image.pixelHeight());
  png.format = kLittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size needed, and the second writes into a
  // buffer of that size. A row stride of 0 means packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::vector<uint8_t>> encodeJPEG(const Image& image, double quality) {
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Maps 0..1 to libjpeg-turbo's 1..100 with rounding: 0.85 gives 85, and 0 is raised to 1.
  const int q = std::clamp(static_cast<int>(quality * 100 + 0.5), 1, 100);
  std::optional<std::vector<uint8_t>> out;
  // The premultiplied surface bytes go in as they are and the alpha byte is dropped, so fully
  // transparent pixels, which are all zero, come out black.
  if (tjCompress2(tj, image.bytes(), image.pixelWidth(), image.bytesPerRow(), image.pixelHeight(),
                  kLittleEndian ? TJPF_BGRA : TJPF_ARGB, &jpeg, &size, TJSAMP_420, q, 0) == 0) {
    out.emplace(jpeg, jpeg + size);
  }
  // The compressed buffer has already been copied into the result, or is still null after a
  // failure.
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

}  // namespace tlk::ui
