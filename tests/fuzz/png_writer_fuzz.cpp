// libFuzzer target: the stripe compressor and the PNG writer on random bytes, sizes and splits. Every stream is
// read back by zlib's inflate and every PNG by libpng (data URLs through libsodium's base64), and must give exactly
// what went in; anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <png.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/image/stripe_deflate.h"
#include "src/image/png_writer.h"

namespace {

// The abort is what makes libFuzzer record the input as a crash, and callers rely on this never
// returning.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "round trip broken: %s\n", what);
  std::abort();
}

// The stripes joined, inflated as one raw deflate stream that must end exactly at their end.
void check_stream(const varnel::DeflatedBytes& stream, const std::vector<std::uint8_t>& expected) {
  // One byte more than expected, so a stream that inflates to too much shows it: with 10 bytes
  // expected, an eleventh still fits and total_out no longer matches. It also keeps the buffer
  // non-empty for empty input.
  std::vector<std::uint8_t> out(expected.size() + 1);
  z_stream zs{};
  // Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB window.
  if (inflateInit2(&zs, -15) != Z_OK) fault("inflateInit2");
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  // Input left over would mean that a stripe before the last had closed the stream, or that bytes
  // follow its end.
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == expected.size();
  inflateEnd(&zs);
  if (!whole) fault("the joined stripes are not one stream of the input's length");
  if (!expected.empty() && std::memcmp(out.data(), expected.data(), expected.size()) != 0)
    fault("the stream inflates to other bytes");
}

void fuzz_stripes(FuzzedDataProvider& in) {
  // Kept across stripes and inputs, so state that one use leaves behind shows up as a broken
  // stream in a later one.
  thread_local varnel::StripeDeflater deflater;
  const std::size_t stripes = in.ConsumeIntegralInRange<std::size_t>(1, 6);
  std::vector<std::uint8_t> all;
  varnel::DeflatedBytes stream;
  for (std::size_t i = 0; i < stripes; ++i) {
    // Only the last stripe may close the stream; those before it must end so that the next can
    // simply be appended.
    const bool last = i + 1 == stripes;
    const auto mode =
        in.PickValueInArray({varnel::StripeMode::Deflate, varnel::StripeMode::Literals, varnel::StripeMode::Store});
    const bool whole = in.ConsumeBool();
    // The upper bound exceeds both the 32 KiB window and the 65535 bytes a single stored block can
    // hold. Zero gives an empty stripe, which must also join cleanly.
    std::vector<std::uint8_t> stripe = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 70000));
    // Repeats make long matches and runs that random bytes alone never give.
    if (in.ConsumeBool() && !stripe.empty()) {
      const std::size_t times = in.ConsumeIntegralInRange<std::size_t>(1, 40);
      // A separate copy, since inserting a vector's own range into itself is not allowed. With
      // `times` at 3 the stripe ends up four times its first length.
      const std::vector<std::uint8_t> once = stripe;
      for (std::size_t t = 0; t < times; ++t) stripe.insert(stripe.end(), once.begin(), once.end());
    }
    all.insert(all.end(), stripe.begin(), stripe.end());
    // The same stripe can go in by one compress call or by begin, add and end; both append to
    // `stream`, and one stream may mix the two.
    if (whole) {
      if (!deflater.compress(stripe.data(), stripe.size(), last, mode, stream)) fault("compress");
      continue;
    }
    if (!deflater.begin(mode)) fault("begin");
    std::size_t at = 0;
    while (at < stripe.size()) {
      // Once the input runs out the provider returns the range's minimum, here 1, so the rest goes
      // in byte by byte and the loop still ends.
      const std::size_t n = std::min(stripe.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 100000));
      if (!deflater.add(stripe.data() + at, n, stream)) fault("add");
      at += n;
    }
    if (!deflater.end(last, stream)) fault("end");
  }
  check_stream(stream, all);
}

std::vector<std::uint8_t> unbase64(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (url.compare(0, kPrefix.size(), kPrefix) != 0) fault("data URL prefix");
  // Base64 turns four characters into at most three bytes, so the URL's own length is always room
  // enough. With no ignore set and no end pointer, a stray character fails the decode.
  std::vector<std::uint8_t> bin(url.size());
  std::size_t len = 0;
  if (sodium_base642bin(bin.data(), bin.size(), url.data() + kPrefix.size(), url.size() - kPrefix.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    fault("base64");
  bin.resize(len);
  return bin;
}

void fuzz_png(FuzzedDataProvider& in) {
  const int width = in.ConsumeIntegralInRange<int>(1, 700);
  const int height = in.ConsumeIntegralInRange<int>(1, 400);
  // Up to 9 bytes of padding after each row, so rows may start at unaligned addresses and an
  // encoder that assumes width * 4 is caught.
  const std::size_t stride = static_cast<std::size_t>(width) * 4 + in.ConsumeIntegralInRange<std::size_t>(0, 9);
  const bool bgrx = in.ConsumeBool();
  const int writer = in.ConsumeIntegralInRange<int>(0, 3);
  // Rows of a few distinct values make flat runs and repeats, as on a screen; the rest comes from the input.
  const std::uint8_t palette = in.ConsumeIntegralInRange<std::uint8_t>(0, 255);
  // Takes everything left, so every other choice must be drawn before it. The zero pushed for an
  // empty rest keeps the modulo below from dividing by zero.
  std::vector<std::uint8_t> seed = in.ConsumeRemainingBytes<std::uint8_t>();
  if (seed.empty()) seed.push_back(0);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t b = seed[i % seed.size()];
    // Above 128 the excess is a bit mask: 131 gives 3, which leaves only the values 0 to 3. At 128
    // or below the bytes pass unchanged.
    pixels[i] = palette > 128 ? static_cast<std::uint8_t>(b & (palette - 128)) : b;
  }
  const varnel::PixelView view{pixels.data(), width, height, stride,
                               bgrx ? varnel::PixelLayout::Bgrx : varnel::PixelLayout::Rgba};

  std::vector<std::uint8_t> png;
  if (writer == 0) png = varnel::encode_png_pixels(view);
  if (writer == 1 && !bgrx) png = varnel::encode_png_pixels_rgba(view);
  // The RGBA-only encoder can't take a BGRX view, so this case falls back to the general one and
  // `png` is filled for each writer value.
  if (writer == 1 && bgrx) png = varnel::encode_png_pixels(view);
  if (writer == 2) png = unbase64(varnel::encode_png_data_url(view));
  if (writer == 3) png = unbase64(varnel::encode_png_data_url(view, varnel::PngPacking::StoreIncompressible));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) fault(image.message);
  if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) fault("size");
  // Set after the header is read, since that step fills in the file's own format. Asking for RGBA
  // makes libpng give alpha 255 for a file without an alpha channel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) fault(image.message);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* s = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      const std::uint8_t* d = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // For BGRX the fourth byte is ignored and the result must be opaque: source bytes 10, 20,
      // 30, 40 must read back as 30, 20, 10, 255.
      const std::uint8_t r = bgrx ? s[2] : s[0], b = bgrx ? s[0] : s[2], a = bgrx ? 255 : s[3];
      if (d[0] != r || d[1] != s[1] || d[2] != b || d[3] != a) fault("pixel");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // An empty input reads as false here and goes on as a 1x1 RGBA image of zero bytes, so it needs
  // no special case.
  if (in.ConsumeBool()) {
    fuzz_stripes(in);
  } else {
    fuzz_png(in);
  }
  return 0;
}
