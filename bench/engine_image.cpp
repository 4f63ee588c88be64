// Image decoding and texture updates: a 720p PNG and JPEG through Image
// against libpng and libjpeg-turbo used directly with the same output; the
// DXT1 and ETC1 block decoders in MB of output per second; and a 720p
// Texture2D::updateWithData on Mesa's llvmpipe with per-frame p50 and p99.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <epoxy/gl.h>

#include "engine/image/BlockDecoders.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/HeadlessGlContext.h"
#include "tests/engine/image/ImageFixtures.h"

namespace {

using imagefixtures::Bytes;

constexpr int kW = 1280, kH = 720;

// Gradient with fine noise: compresses like a screenshot, not like a flat fill.
Bytes PhotoLike(int channels)
{
    Bytes v(size_t(kW) * kH * size_t(channels));
    uint32_t seed = 12345;
    size_t i = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) {
                // A linear congruential step in unsigned 32-bit arithmetic, where overflow wraps
                // by definition. The fixed seed gives the same picture on every run, and stepping
                // once per sample gives each channel its own noise.
                seed = seed * 1664525u + 1013904223u;
                // The noise is 0 to 7, taken from high bits of the seed. The sum can pass 255 and
                // is masked: at x = 1279, y = 719, channel 2 with noise 7 it is 319 + 537 + 7 =
                // 863, stored as 95.
                v[i++] = uint8_t(((x >> 2) + (y >> 2) * (c + 1) + int((seed >> 28) & 7)) & 0xFF);
            }
    return v;
}

const Bytes& Png720p()
{
    // Encoded once, on the first call, and then shared. The benchmark calls this before its loop,
    // so encoding is not timed.
    static const Bytes png = imagefixtures::EncodePng(imagefixtures::PngSpec{kW, kH, 2, 8, false, PhotoLike(3), {}, {}});
    return png;
}

const Bytes& Jpeg720p()
{
    static const Bytes jpeg = imagefixtures::EncodeJpeg(kW, kH, 3, PhotoLike(3), 90);
    return jpeg;
}

// A read cursor over bytes it does not own. The offset never exceeds the size, which keeps the
// unsigned subtraction in ReadMemory from wrapping.
struct MemorySource {
    const Bytes* bytes;
    size_t offset;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
    // libpng expects exactly the requested length or an error. png_error does not return, so the
    // copy below runs only when enough bytes remain.
    if (length > src->bytes->size() - src->offset)
        png_error(png, "short");
    std::memcpy(out, src->bytes->data() + src->offset, length);
    src->offset += length;
}

// libpng with nothing around it: the same rows into one buffer.
bool RawPngDecode(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char* pixels = nullptr;
    png_bytep* rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        return false;
    }
    MemorySource src{&file, 0};
    png_set_read_fn(png, &src, ReadMemory);
    png_read_info(png, info);
    // Has to come before the row size is queried, because it settles the output layout. No
    // transforms are requested, so rows keep the file's format: 1280 * 3 = 3840 bytes for the
    // 8-bit RGB picture.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    pixels = static_cast<unsigned char*>(std::malloc(rowBytes * h));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    // png_read_image writes through one pointer per row; pointing them into a single block makes
    // the output contiguous.
    for (png_uint_32 r = 0; r < h; ++r)
        rows[r] = pixels + r * rowBytes;
    png_read_image(png, rows);
    // Reads the chunks after the image data up to the end of the file; the null argument says
    // their metadata is not wanted.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels[0]);
    std::free(pixels);
    std::free(rows);
    return true;
}

bool RawJpegDecode(const Bytes& file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which can already report
    // errors. The standard one ends the process on a fatal error, so this function has no failing
    // return, unlike the PNG one.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets default output parameters, so the override must follow it, and it
    // must precede jpeg_start_decompress, which fixes them.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output dimensions are final only after jpeg_start_decompress. For the 720p RGB picture
    // the stride is 3840 bytes.
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    auto* pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline itself, so the destination is worked out
        // again for each row and the loop needs no counter.
        JSAMPROW row = pixels + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Finishing is valid only once all the scanlines have been read, which the loop above ensures.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels[0]);
    std::free(pixels);
    return true;
}

void BM_ImageDecodePng720p(benchmark::State& state)
{
    const Bytes& file = Png720p();
    const bool raw = state.range(0) != 0;
    for (auto _ : state) {
        if (raw) {
            RawPngDecode(file);
        } else {
            // A fresh object per pass puts its allocation and release inside the timing, just as
            // the raw path allocates and frees its own buffers.
            auto* image = new engine2d::Image;
            if (!image->initWithData(file.data(), ssize_t(file.size())))
                state.SkipWithError("decode failed");
            image->release();
        }
    }
    // Counts decoded RGB output, 2,764,800 bytes per pass, not the size of the compressed file.
    // Widening the iteration count first keeps the product in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_ImageDecodePng720p)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImageDecodeJpeg720p(benchmark::State& state)
{
    const Bytes& file = Jpeg720p();
    const bool raw = state.range(0) != 0;
    for (auto _ : state) {
        if (raw) {
            RawJpegDecode(file);
        } else {
            auto* image = new engine2d::Image;
            if (!image->initWithData(file.data(), ssize_t(file.size())))
                state.SkipWithError("decode failed");
            image->release();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_ImageDecodeJpeg720p)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1024 x 1024 levels; throughput is counted in decoded output bytes.
void BM_BlockDecodeDxt1(benchmark::State& state)
{
    constexpr int kSide = 1024;
    // DXT1 stores each 4 x 4 block in 8 bytes: 256 * 256 blocks take 524,288 bytes and expand to
    // 4,194,304 bytes of four-byte pixels.
    Bytes blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    uint32_t seed = 7;
    for (auto& b : blocks)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    Bytes out(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        engine2d::s3tcDecode(blocks.data(), blocks.size(), out.data(), kSide, kSide, engine2d::S3TCDecodeFlag::DXT1);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_BlockDecodeDxt1)->Unit(benchmark::kMillisecond);

void BM_BlockDecodeEtc1(benchmark::State& state)
{
    constexpr int kSide = 1024;
    Bytes blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    uint32_t seed = 9;
    for (auto& b : blocks)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    // Three bytes per pixel here, against four in the DXT1 case. The 3 and the kSide * 3 row
    // stride passed to the decoder must agree with this size.
    Bytes out(size_t(kSide) * kSide * 3);
    for (auto _ : state) {
        engine2d::etc1DecodeImage(blocks.data(), blocks.size(), out.data(), kSide, kSide, 3, kSide * 3);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_BlockDecodeEtc1)->Unit(benchmark::kMillisecond);

bool SharedGl()
{
    // Created on the first call only. A null result is kept as well, so a failed creation is not
    // tried again.
    static gfx::HeadlessGlContext* context = gfx::HeadlessGlContext::Create().release(); // process lifetime
    return context != nullptr;
}

// The game view's per-frame path: a whole 720p frame into its texture, timed
// frame by frame (glFinish included) for the percentiles.
void BM_TextureUpdateWithData720p(benchmark::State& state)
{
    // Checked first because everything after it, glFinish included, needs a current GL context.
    if (!SharedGl()) {
        state.SkipWithError("no headless GL context");
        return;
    }
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    if (!renderer->init(kW, kH, nullptr, gfx::CreateGlDevice())) {
        state.SkipWithError("renderer init failed");
        return;
    }
    Bytes frame(size_t(kW) * kH * 4, 0x40);
    auto* texture = new engine2d::Texture2D;
    // No pixels are passed here; the first contents come from the update in the loop.
    texture->initWithData(nullptr, 0, engine2d::Texture2D::PixelFormat::RGBA8888, kW, kH, engine2d::Size(kW, kH));
    std::vector<double> micros;
    // Keeps the sample vector from reallocating during the first 4096 frames.
    micros.reserve(4096);
    for (auto _ : state) {
        // Makes each frame's contents differ from the last; the byte wraps from 255 to 0.
        frame[0]++;
        const auto start = std::chrono::steady_clock::now();
        texture->updateWithData(frame.data(), 0, 0, kW, kH, frame.size());
        // GL may return before an upload has completed. Waiting here charges the whole update to
        // this frame's sample instead of a later one.
        glFinish();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Needs the sorted samples. The index is q * n rounded down and capped at the last element:
    // with 10 samples p50 reads index 5 and p99 index 9. An empty run gives 0.
    auto at = [&](double q) { return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    // The texture goes first, while the renderer it was created under is still running.
    texture->release();
    renderer->shutdown();
}
BENCHMARK(BM_TextureUpdateWithData720p)->Unit(benchmark::kMillisecond);

} // namespace
