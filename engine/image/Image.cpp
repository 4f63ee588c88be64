/*
 * Loads a picture from raw pixels, a file or memory and leaves its pixels, size, format and mipmap
 * table in the Image. Encoded data passes through initWithData, which drops the former picture,
 * unwraps CCZ or gzip, recognises the format from its first bytes and hands over to one decoder.
 * Headers are checked against the size caps before pixel buffers are allocated. The decoders keep
 * no pointer into the caller's bytes. Who owns the mipmap memory depends on _unpack, which
 * releaseData reads before it frees anything.
 */
#include "engine/image/Image.h"

#include "engine/image/BlockDecoders.h"
#include "core/text/WireBytes.h"
#include "engine/base/CompressionUtils.h"
#include "engine/platform/FileUtils.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace engine2d {

using PF = Texture2D::PixelFormat;

namespace {
// Read by loaders on the cache's loader thread too.
std::atomic<bool> g_pngPremultiply{true};
// Used for version 2 PVR files only; version 3 files carry the answer in their header flags.
std::atomic<bool> g_pvrPremultiplied{false};
} // namespace

// Takes effect for pictures decoded afterwards; pixels already loaded are not converted.
void Image::setPngPremultipliedAlphaEnabled(bool enabled) { g_pngPremultiply = enabled; }
void Image::setPvrImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied)
{
    g_pvrPremultiplied = haveAlphaPremultiplied;
}

Image::Image() = default;

Image::~Image() { releaseData(); }

void Image::releaseData()
{
    // With _unpack set, each level was allocated separately; otherwise the level addresses point
    // into _data and must not be freed themselves.
    if (_unpack) {
        // Each level owns its buffer; data is the first of them once loading
        // finished, or still the copied file when it stopped part-way.
        if (_data && (_numberOfMipmaps == 0 || _data != _mipmaps[0].address))
            std::free(_data);
        for (int i = 0; i < _numberOfMipmaps; ++i)
            std::free(_mipmaps[i].address);
    } else {
        std::free(_data);
    }
    // Everything goes back to the empty state, so calling this twice is harmless. _filePath is
    // left alone, because the file loaders set it before initWithData comes here.
    _data = nullptr;
    for (auto& level : _mipmaps)
        level = Texture2D::MipmapInfo();
    _renderFormat = PF::NONE;
    _dataLen = 0;
    _width = _height = 0;
    _unpack = false;
    _numberOfMipmaps = 0;
    _hasPremultipliedAlpha = false;
    _fileType = Format::UNKNOWN;
}

bool Image::isCompressed() const
{
    const auto& table = Texture2D::getPixelFormatInfoMap();
    // A format missing from the table, as may be the case for an empty image, counts as not
    // compressed.
    auto it = table.find(_renderFormat);
    return it != table.end() && it->second.compressed;
}

bool Image::initWithRgbaPixels(const unsigned char* data, ssize_t dataLen, int width, int height,
                               int /*bitsPerComponent*/, bool preMulti)
{
    // Each refusal up to the copy happens before releaseData, so a failed call leaves the former
    // picture in place.
    if (!data || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // Multiplied in 64 bits so that the product of two ints cannot overflow before it is compared.
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    // The caller's length is the bound: copying w x h x 4 from a shorter buffer reads past it.
    if (dataLen < 0 || static_cast<uint64_t>(dataLen) < need)
        return false;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(need)));
    if (!copy)
        return false;
    // The copy is taken before the old pixels are released, so data may even point into this
    // image's own buffer.
    std::memcpy(copy, data, static_cast<size_t>(need));
    releaseData();
    _data = copy;
    _dataLen = static_cast<ssize_t>(need);
    _width = width;
    _height = height;
    _renderFormat = PF::RGBA8888;
    // Only records what the caller says about the pixels; nothing is multiplied here.
    _hasPremultipliedAlpha = preMulti;
    return true;
}

bool Image::initWithFile(const std::string& path)
{
    FileUtils* files = FileUtils::getInstance();
    // The path is stored in its resolved form, and before the read, so it names the last file
    // asked for even when reading fails.
    _filePath = files->fullPathFor(path);
    Data data = files->readData(_filePath);
    if (data.isNull())
        return false;
    // The file's bytes live only until this function returns, which is enough because the decoders
    // copy or decode what they keep.
    return initWithData(data.getBytes(), data.getSize());
}

bool Image::initWithFileThreadSafe(const std::string& fullPath)
{
    // The path must already be complete: unlike initWithFile, this does not call fullPathFor.
    _filePath = fullPath;
    Data data = FileUtils::getInstance()->readData(fullPath);
    if (data.isNull())
        return false;
    return initWithData(data.getBytes(), data.getSize());
}

// --- detection and unwrapping

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The PKM header: "PKM 10", format 0, then encoded and real sizes, big-endian.
bool isValidPkmHeader(const unsigned char* data, size_t len)
{
    if (len < 16 || std::memcmp(data, "PKM 10", 6) != 0 || ReadBE16(data + 6) != 0)
        return false;
    const unsigned encodedW = ReadBE16(data + 8), encodedH = ReadBE16(data + 10);
    const unsigned w = ReadBE16(data + 12), h = ReadBE16(data + 14);
    // The encoded size is the real one padded by at most three pixels: 5 may be stored as 8, but
    // not as 12. Testing >= first keeps the unsigned subtraction from wrapping.
    return encodedW >= w && encodedW - w < 4 && encodedH >= h && encodedH - h < 4;
}

// Sizes from a header: positive and within the caps, checked before anything
// is allocated for them.
bool acceptableSize(uint64_t w, uint64_t h)
{
    // Both sides are bounded before they are multiplied, so the 64-bit product cannot overflow on
    // the way to the pixel limit.
    return w > 0 && h > 0 && w <= static_cast<uint64_t>(Image::kMaxSide) && h <= static_cast<uint64_t>(Image::kMaxSide) &&
           w * h <= Image::kMaxPixels;
}

} // namespace

Image::Format Image::detectFormat(const unsigned char* data, ssize_t dataLen)
{
    // Recognition goes by content alone, never by file name. Each length test comes before the
    // comparison that needs it, so short input falls through to UNKNOWN.
    if (!data || dataLen <= 0)
        return Format::UNKNOWN;
    const size_t len = static_cast<size_t>(dataLen);
    if (len > 8 && std::memcmp(data, kPngSignature, 8) == 0)
        return Format::PNG;
    if (len > 4 && data[0] == 0xFF && data[1] == 0xD8)
        return Format::JPG;
    if (len > 4 && (std::memcmp(data, "II\x2A\x00", 4) == 0 || std::memcmp(data, "MM\x00\x2A", 4) == 0))
        return Format::TIFF;
    if (len > 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return Format::WEBP;
    // Version 2 has its tag at byte 44 and version 3 at the start. Asking for 52 bytes ensures a
    // complete header for either.
    if (len >= 52 && (std::memcmp(data + 44, "PVR!", 4) == 0 || std::memcmp(data, "PVR\x03", 4) == 0))
        return Format::PVR;
    if (isValidPkmHeader(data, len))
        return Format::ETC;
    if (len >= 3 && std::memcmp(data, "DDS", 3) == 0)
        return Format::S3TC;
    // The tag is compared from the second byte on; byte 0 is not looked at.
    if (len >= 4 && std::memcmp(data + 1, "KTX", 3) == 0)
        return Format::ATITC;
    return Format::UNKNOWN;
}

bool Image::initWithData(const unsigned char* data, ssize_t dataLen)
{
    // Empty input is refused before anything is released. Past this point the old pixels are freed
    // first, so data must not point into this image's own buffer.
    if (!data || dataLen <= 0)
        return false;
    // A second load on the same image must not leak the first one's pixels.
    releaseData();
    // Stays null for input that is not wrapped, and the bytes are then decoded where they are.
    unsigned char* unpacked = nullptr;
    ptrdiff_t unpackedLen = 0;
    if (CompressionUtils::isCczBuffer(data, dataLen)) {
        // A keyed container is deciphered in place: work on a copy.
        unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(dataLen)));
        if (!copy)
            return false;
        std::memcpy(copy, data, static_cast<size_t>(dataLen));
        unpackedLen = CompressionUtils::inflateCczBuffer(copy, dataLen, &unpacked);
        std::free(copy);
        // The inflater may have set a buffer before failing, so it is freed here too; freeing null
        // does nothing.
        if (unpackedLen <= 0) {
            std::free(unpacked);
            return false;
        }
    } else if (CompressionUtils::isGzipBuffer(data, dataLen)) {
        unpackedLen = CompressionUtils::inflateMemory(data, dataLen, &unpacked);
        if (unpackedLen <= 0 || !unpacked) {
            std::free(unpacked);
            return false;
        }
    }
    // Only one layer is unwrapped: a CCZ or gzip stream inside another is handed to detectFormat
    // as it is and not inflated again.
    const unsigned char* bytes = unpacked ? unpacked : data;
    const size_t len = unpacked ? static_cast<size_t>(unpackedLen) : static_cast<size_t>(dataLen);
    const bool ok = decode(bytes, len);
    // Can go as soon as decode returns, whatever the result, since no decoder keeps a pointer into
    // it.
    std::free(unpacked);
    return ok;
}

bool Image::decode(const unsigned char* data, size_t dataLen)
{
    // Set before the decoder has run, so a PNG that fails to decode still reports PNG. The return
    // value, not the file type, tells whether there is a picture.
    _fileType = detectFormat(data, static_cast<ssize_t>(dataLen));
    switch (_fileType) {
    case Format::PNG:
        return initWithPngData(data, dataLen);
    case Format::JPG:
        return initWithJpgData(data, dataLen);
    case Format::PVR:
        return initWithPvrData(data, dataLen);
    case Format::ETC:
        return initWithEtcData(data, dataLen);
    case Format::S3TC:
        return initWithS3tcData(data, dataLen);
    case Format::ATITC:
        return initWithAtitcData(data, dataLen);
    default:
        // TIFF and WebP have no decoder here.
        return false;
    }
}

// Works in place on four-byte pixels with alpha last, so the caller has to check for RGBA8888
// first. Running it twice would multiply the colours twice and darken them.
void Image::premultiplyAlpha()
{
    unsigned char* p = _data;
    const size_t count = static_cast<size_t>(_dataLen) / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        // Adding 1 lets a shift replace the division by 255 and keeps opaque pixels exact: 200 *
        // 256 >> 8 is 200. Alpha 127 gives 100, and alpha 0 gives 0.
        const unsigned a = p[3] + 1u;
        p[0] = static_cast<unsigned char>((p[0] * a) >> 8);
        p[1] = static_cast<unsigned char>((p[1] * a) >> 8);
        p[2] = static_cast<unsigned char>((p[2] * a) >> 8);
    }
    _hasPremultipliedAlpha = true;
}

// --- PNG

namespace {

// A read position over borrowed bytes; offset never passes size, which the check in pngRead relies
// on.
struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Comparing with what is left avoids the overflow that offset + length could have. png_error
    // does not return, so the copy below runs only when all the bytes are there.
    if (length > src->size - src->offset)
        png_error(png, "pngReaderCallback failed");
    std::memcpy(out, src->data + src->offset, length);
    src->offset += length;
}

// Everything the PNG decode allocates, kept outside the frame that calls
// setjmp so that it is still known after libpng jumps back.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char* pixels = nullptr;
    png_bytep* rows = nullptr;
    size_t length = 0;
    int width = 0, height = 0;
    int colourType = 0;
};

// No object with a destructor lives in this frame: libpng leaves it by longjmp.
bool runPngDecode(PngJob* job, PngSource* src)
{
    // Any libpng error below comes back here and ends the call. What must survive lies in *job and
    // not in local variables, whose values could be lost in the jump.
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_read_fn(job->png, src, pngRead);
    // Refuse a header larger than any texture before a row is read; the
    // chunk cap keeps ancillary chunks from growing memory.
    png_set_user_limits(job->png, Image::kMaxSide, Image::kMaxSide);
    png_set_chunk_malloc_max(job->png, 8u * 1024 * 1024);
    png_read_info(job->png, job->info);
    const png_uint_32 w = png_get_image_width(job->png, job->info);
    const png_uint_32 h = png_get_image_height(job->png, job->info);
    // The library's limits bound each side; this adds the limit on the total number of pixels.
    if (!acceptableSize(w, h))
        return false;
    const int colour = png_get_color_type(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    // These conversions bring every file to 8 bits a channel, with palettes turned into RGB. They
    // have to be requested before png_read_update_info, which works out the final row layout from
    // them.
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(job->png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(job->png);
    // Transparency given for a palette or a single colour becomes a real alpha channel, so such a
    // file ends up with one more channel than its header states.
    if (png_get_valid(job->png, job->info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(job->png);
    if (depth == 16)
        png_set_strip_16(job->png);
    if (depth < 8)
        png_set_packing(job->png);
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    // Asked again because the conversions may have changed it; initWithPngData picks the pixel
    // format from this value.
    job->colourType = png_get_color_type(job->png, job->info);
    // After the conversions a pixel has at most four bytes, so a longer row than that allows means
    // the layout is not the expected one.
    const size_t rowBytes = png_get_rowbytes(job->png, job->info);
    if (rowBytes == 0 || rowBytes > static_cast<size_t>(Image::kMaxSide) * 4)
        return false;
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    job->length = rowBytes * h;
    // Stored in the job at once: if libpng jumps out while reading rows, the caller can still find
    // and free the buffer.
    job->pixels = static_cast<unsigned char*>(std::malloc(job->length));
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!job->pixels || !job->rows)
        return false;
    // libpng wants one pointer per row; all of them point into a single block, so the picture ends
    // up contiguous without padding between rows.
    for (png_uint_32 r = 0; r < h; ++r)
        job->rows[r] = job->pixels + r * rowBytes;
    png_read_image(job->png, job->rows);
    // Reads the chunks after the pixels as well, so an error there fails the whole load even
    // though the rows are complete.
    png_read_end(job->png, nullptr);
    return true;
}

// libpng would print errors and warnings to stderr; loaders stay silent.
void pngWarning(png_structp, png_const_charp) {}
// Must not return, as libpng does not expect to continue after an error. It jumps to the setjmp in
// runPngDecode without printing anything.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

} // namespace

bool Image::initWithPngData(const unsigned char* data, size_t dataLen)
{
    if (dataLen < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    PngJob job;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!job.png)
        return false;
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        png_destroy_read_struct(&job.png, nullptr, nullptr);
        return false;
    }
    // Starts at offset 0 although the signature has been checked, because libpng reads and checks
    // it again itself.
    PngSource src{data, dataLen, 0};
    const bool ok = runPngDecode(&job, &src);
    // Done on success and failure alike. The pixel buffer came from malloc and is not part of
    // libpng's structures, so it survives this.
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    std::free(job.rows);
    if (!ok) {
        std::free(job.pixels);
        return false;
    }
    // Palette images do not appear here because they were expanded to RGB or RGBA.
    switch (job.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        _renderFormat = PF::I8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        _renderFormat = PF::AI88;
        break;
    case PNG_COLOR_TYPE_RGB:
        _renderFormat = PF::RGB888;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        _renderFormat = PF::RGBA8888;
        break;
    default:
        // The image has not taken the buffer over yet, so it has to be freed here.
        std::free(job.pixels);
        return false;
    }
    _data = job.pixels;
    _dataLen = static_cast<ssize_t>(job.length);
    _width = job.width;
    _height = job.height;
    _hasPremultipliedAlpha = false;
    // Only four-channel pictures are multiplied; grey with alpha stays as stored, with
    // _hasPremultipliedAlpha false.
    if (g_pngPremultiply && _renderFormat == PF::RGBA8888)
        premultiplyAlpha();
    return true;
}

// --- JPEG

namespace {

// Progressive files with thousands of scans cost seconds each; no real
// picture has more than a few dozen.
constexpr int kMaxJpegScans = 256;

// base has to stay the first member: libjpeg holds a pointer to it, and jpegErrorExit casts that
// pointer back to the whole structure.
struct JpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[200];
};

// libjpeg requires this handler not to return. The text is formatted into the job, not printed,
// and control goes to the setjmp in runJpegDecode.
void jpegErrorExit(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    longjmp(err->jump, 1);
}

// Receives warnings and trace messages. Since it does nothing, data that libjpeg merely warns
// about still loads.
void jpegSilent(j_common_ptr, int) {}

// libjpeg calls this while it works, so a file with too many scans is stopped part-way and fails
// like any other error.
void jpegProgress(j_common_ptr info)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxJpegScans)
        jpegErrorExit(info);
}

// Holds all that must outlive a jump. Creating it with new JpegJob() also zeroes cinfo, so
// jpeg_destroy_decompress finds a null memory manager if the decompressor was never set up.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    unsigned char* pixels = nullptr;
    size_t length = 0;
    int width = 0, height = 0;
    bool grey = false;
};

// No object with a destructor lives in this frame: libjpeg leaves it by longjmp.
bool runJpegDecode(JpegJob* job, const unsigned char* data, size_t len)
{
    // Has to come before the first libjpeg call, since even jpeg_create_decompress can report an
    // error through jpegErrorExit.
    if (setjmp(job->err.jump))
        return false;
    jpeg_create_decompress(&job->cinfo);
    // Set after creation because jpeg_create_decompress clears the structure, keeping the error
    // manager but not this pointer.
    job->cinfo.progress = &job->progress;
    jpeg_mem_src(&job->cinfo, data, static_cast<unsigned long>(len));
    jpeg_read_header(&job->cinfo, TRUE);
    const J_COLOR_SPACE space = job->cinfo.jpeg_color_space;
    // CMYK has no RGB conversion in libjpeg: refuse it here rather than fail mid-way.
    if (space == JCS_CMYK || space == JCS_YCCK)
        return false;
    // Checked before jpeg_start_decompress, which allocates working memory according to the
    // picture size.
    if (!acceptableSize(job->cinfo.image_width, job->cinfo.image_height))
        return false;
    // Grey files stay at one byte a pixel; the rest are converted to three-byte RGB.
    job->grey = space == JCS_GRAYSCALE;
    job->cinfo.out_color_space = job->grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    const size_t w = job->cinfo.output_width, h = job->cinfo.output_height;
    const size_t components = static_cast<size_t>(job->cinfo.output_components);
    // The buffer size comes from the output values, so these are checked as well and not assumed
    // to equal the header's. The channel count has to match the format chosen from grey
    // afterwards.
    if (!acceptableSize(w, h) || components != (job->grey ? 1u : 3u))
        return false;
    job->width = static_cast<int>(w);
    job->height = static_cast<int>(h);
    job->length = w * h * components;
    job->pixels = static_cast<unsigned char*>(std::malloc(job->length));
    if (!job->pixels)
        return false;
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        // libjpeg advances output_scanline by itself, so each pass points at the next row of the
        // buffer and decodes into it directly.
        JSAMPROW row = job->pixels + static_cast<size_t>(job->cinfo.output_scanline) * w * components;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job->cinfo);
    return true;
}

} // namespace

bool Image::initWithJpgData(const unsigned char* data, size_t dataLen)
{
    // Heap-held so the jump buffer and the decompressor outlive the jumps.
    auto* job = new JpegJob();
    // The error manager has to be in place before runJpegDecode starts. jpeg_std_error fills in
    // the default handlers, so the two replacements below must come after it.
    job->cinfo.err = jpeg_std_error(&job->err.base);
    job->err.base.error_exit = jpegErrorExit;
    job->err.base.emit_message = jpegSilent;
    job->progress.progress_monitor = jpegProgress;
    const bool ok = runJpegDecode(job, data, dataLen);
    // Runs for every outcome, including the early returns that never reach jpeg_finish_decompress.
    // It frees libjpeg's memory, not job->pixels.
    jpeg_destroy_decompress(&job->cinfo);
    if (ok) {
        _data = job->pixels;
        _dataLen = static_cast<ssize_t>(job->length);
        _width = job->width;
        _height = job->height;
        _renderFormat = job->grey ? PF::I8 : PF::RGB888;
        _hasPremultipliedAlpha = false;
    } else {
        // Null if decoding stopped before the allocation, which free accepts.
        std::free(job->pixels);
    }
    delete job;
    return ok;
}

// --- PVR

namespace {

constexpr size_t kPvrHeaderBytes = 52;

// PVR version 2 pixel types.
PF pvr2Format(uint32_t type)
{
    switch (type) {
    case 0x1A: return PF::BGRA8888;
    case 0x12: return PF::RGBA8888;
    case 0x10: return PF::RGBA4444;
    case 0x11: return PF::RGB5A1;
    case 0x13: return PF::RGB565;
    case 0x15: return PF::RGB888;
    case 0x1B: return PF::A8;
    case 0x16: return PF::I8;
    case 0x17: return PF::AI88;
    case 0x18: return PF::PVRTC2A;
    case 0x19: return PF::PVRTC4A;
    default: return PF::NONE;
    }
}

// PVR version 3 formats: four channel letters in the low bytes and their
// widths in the high bytes, or a compressed-format id with the high half 0.
PF pvr3Format(uint64_t format)
{
    // letters names the channels from the lowest byte upwards, and bits gives their widths in the
    // same order.
    struct Channels {
        const char* letters;
        uint8_t bits[4];
        PF result;
    };
    static const Channels kChannels[] = {
        {"bgra", {8, 8, 8, 8}, PF::BGRA8888}, {"rgba", {8, 8, 8, 8}, PF::RGBA8888},
        {"rgba", {4, 4, 4, 4}, PF::RGBA4444}, {"rgba", {5, 5, 5, 1}, PF::RGB5A1},
        {"rgb", {5, 6, 5, 0}, PF::RGB565},    {"rgb", {8, 8, 8, 0}, PF::RGB888},
        {"a", {8, 0, 0, 0}, PF::A8},          {"l", {8, 0, 0, 0}, PF::I8},
        {"la", {8, 8, 0, 0}, PF::AI88},
    };
    // A zero upper half means no channel widths, so the lower half is an id and not letters.
    if ((format >> 32) == 0) {
        switch (format) {
        case 0: return PF::PVRTC2;
        case 1: return PF::PVRTC2A;
        case 2: return PF::PVRTC4;
        case 3: return PF::PVRTC4A;
        case 6: return PF::ETC;
        default: return PF::NONE; // DXT ids pass only with S3TC hardware, which is never reported
        }
    }
    for (const Channels& c : kChannels) {
        // Rebuilds the 64-bit code for each row and compares it whole. For "rgb" with 5, 6, 5 the
        // letters give 0x00626772 and the widths 0x00050605 above it.
        uint64_t expected = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char letter = c.letters[i] ? static_cast<unsigned char>(c.letters[i]) : 0;
            expected |= static_cast<uint64_t>(letter) << (8 * i);
            // Stops at the end of the string; a short one such as "a" has no further characters to
            // read. The remaining letter bytes stay 0.
            if (!c.letters[i])
                break;
        }
        for (int i = 0; i < 4; ++i)
            expected |= static_cast<uint64_t>(c.bits[i]) << (32 + 8 * i);
        if (expected == format)
            return c.result;
    }
    return PF::NONE;
}

// Without hardware support (never reported here) compressed formats are
// decoded: PVRTC to RGBA8888, ETC1 to RGB888.
PF devicePixelFormat(PF format)
{
    // The result describes the pixels after decoding. The PVR readers keep the source format
    // beside it, since block size and decoder depend on that one.
    switch (format) {
    case PF::PVRTC2:
    case PF::PVRTC2A:
    case PF::PVRTC4:
    case PF::PVRTC4A:
        return PF::RGBA8888;
    case PF::ETC:
        return PF::RGB888;
    default:
        return format;
    }
}

bool isPvrtc(PF f) { return f == PF::PVRTC2 || f == PF::PVRTC2A || f == PF::PVRTC4 || f == PF::PVRTC4A; }
bool isPvrtc2(PF f) { return f == PF::PVRTC2 || f == PF::PVRTC2A; }

} // namespace

bool Image::initWithPvrData(const unsigned char* data, size_t dataLen)
{
    // Each reader checks its own tag before touching the image, so a version 3 file passes through
    // the first one without changing anything.
    return initWithPvrv2Data(data, dataLen) || initWithPvrv3Data(data, dataLen);
}

// Walks the levels of a PVR payload: PVRTC and ETC1 levels are decoded into
// buffers of their own, others point into data. At most kMaxLevels levels,
// none reaching past the bytes held.
bool Image::decodePvrLevels(const unsigned char* payload, size_t payloadLen, int width, int height, int levelCount,
                            int pvrBitsPerPixel, int blockWidth, PF sourceFormat, bool etc)
{
    // payload must be the image's own copy in _data. Plain levels keep pointers into it, and once
    // levels have been decoded it is freed at the end.
    const bool decodePvrtc = isPvrtc(sourceFormat);
    size_t offset = 0;
    int w = width, h = height;
    for (int level = 0; level < levelCount && level < kMaxLevels && offset < payloadLen; ++level) {
        // Uncompressed pixels are walked as 1 x 1 blocks, so the same size formula serves them.
        const int blockHeight = (decodePvrtc || etc) ? 4 : 1;
        const int bw = (decodePvrtc || etc) ? blockWidth : 1;
        // For PVRTC the minimum of two agrees with pvrtcEncodedDataSize: a 4 x 4 level at 4 bits
        // is 2 * 2 * 8 = 32 bytes.
        const uint64_t across = std::max(w / bw, 2);
        const uint64_t down = std::max(h / blockHeight, 2);
        const uint64_t blockBytes = static_cast<uint64_t>(bw) * static_cast<uint64_t>(blockHeight) *
                                    static_cast<uint64_t>(pvrBitsPerPixel) / 8;
        // Cut to the bytes left, so offset never passes payloadLen and the subtraction in the next
        // round cannot wrap.
        const size_t size = static_cast<size_t>(std::min<uint64_t>(across * down * blockBytes, payloadLen - offset));
        const unsigned char* bytes = payload + offset;
        Texture2D::MipmapInfo& entry = _mipmaps[level];
        if (decodePvrtc || etc) {
            // Blocks first: a header alone must not buy a large allocation.
            const size_t need = etc ? etc1EncodedDataSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h))
                                    : pvrtcEncodedDataSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                           isPvrtc2(sourceFormat));
            // A need of 0 marks a PVRTC level whose sides are not powers of two.
            if (need == 0 || size < need)
                return false;
            const size_t outBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * (etc ? 3 : 4);
            unsigned char* out = static_cast<unsigned char*>(std::malloc(outBytes));
            if (!out)
                return false;
            // Set together with the level count, before decoding, so that a failure now or on a
            // later level lets releaseData free the finished levels and the copied file
            // separately.
            _unpack = true;
            entry.address = out;
            entry.len = static_cast<int>(outBytes);
            ++_numberOfMipmaps; // owned from here, freed by releaseData
            const bool ok = etc ? etc1DecodeImage(bytes, size, out, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 3,
                                                  static_cast<uint32_t>(w) * 3) == 0
                                : pvrtcDecompress(bytes, size, isPvrtc2(sourceFormat), w, h, out) != 0;
            if (!ok)
                return false;
        } else {
            // The cast only matches the type of the field; the bytes belong to this image and are
            // writable.
            entry.address = const_cast<unsigned char*>(bytes);
            entry.len = static_cast<int>(size);
            ++_numberOfMipmaps;
        }
        offset += size;
        // A side stops at 1 while the other goes on shrinking: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        w = std::max(w >> 1, 1);
        h = std::max(h >> 1, 1);
    }
    if (_numberOfMipmaps == 0)
        return false;
    if (_unpack) {
        // The copied file is not needed once every level has its own buffer.
        std::free(_data);
        // Level 0 and _data now share one buffer, which releaseData recognises by comparing the
        // two. _dataLen covers that level only, while for plain formats it covers the whole
        // payload.
        _data = _mipmaps[0].address;
        _dataLen = _mipmaps[0].len;
    }
    return true;
}

bool Image::initWithPvrv2Data(const unsigned char* data, size_t dataLen)
{
    // The length is tested first because the tag lies at byte 44, as do the header fields read
    // below.
    if (dataLen < kPvrHeaderBytes || std::memcmp(data + 44, "PVR!", 4) != 0)
        return false;
    const uint32_t height = ReadLE32(data + 4), width = ReadLE32(data + 8);
    const uint32_t levels = ReadLE32(data + 12);
    // Only the low byte is the pixel type; the other bits of the word are ignored here.
    const uint32_t type = ReadLE32(data + 16) & 0xFF;
    const uint32_t declaredLength = ReadLE32(data + 20);
    const PF source = pvr2Format(type);
    // BGRA8888 needs hardware support, which is never reported.
    if (source == PF::NONE || source == PF::BGRA8888)
        return false;
    const PF device = devicePixelFormat(source);
    const auto& table = Texture2D::getPixelFormatInfoMap();
    if (table.find(device) == table.end())
        return false;
    if (!acceptableSize(width, height))
        return false;
    // This reader takes no such flag from the file, so the global setting decides.
    _hasPremultipliedAlpha = g_pvrPremultiplied;
    _renderFormat = device;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    const size_t payloadLen = dataLen - kPvrHeaderBytes;
    if (payloadLen == 0)
        return false;
    // A copy is needed because data belongs to the caller and plain levels will point into the
    // buffer.
    _data = static_cast<unsigned char*>(std::malloc(payloadLen));
    if (!_data)
        return false;
    std::memcpy(_data, data + kPvrHeaderBytes, payloadLen);
    _dataLen = static_cast<ssize_t>(payloadLen);
    // The header's data length bounds the walk only as far as the bytes held.
    const size_t walk = std::min<size_t>(declaredLength, payloadLen);
    // The bits are those of the stored data. The table entry of the device format would describe
    // the decoded RGBA pixels for PVRTC, so it is used for plain formats only.
    const int pvrBits = isPvrtc(source) ? (isPvrtc2(source) ? 2 : 4) : static_cast<int>(table.at(device).bpp);
    const int blockWidth = isPvrtc2(source) ? 8 : 4;
    // Version 2 files state no level count the walk must honour: it runs to the
    // declared length, at most kMaxLevels levels.
    (void)levels;
    if (!decodePvrLevels(_data, walk, _width, _height, kMaxLevels, pvrBits, blockWidth, source, false)) {
        // Frees the copy and any decoded levels, and clears the size and format set above.
        releaseData();
        return false;
    }
    _fileType = Format::PVR;
    return true;
}

bool Image::initWithPvrv3Data(const unsigned char* data, size_t dataLen)
{
    if (dataLen < kPvrHeaderBytes || std::memcmp(data, "PVR\x03", 4) != 0)
        return false;
    const uint32_t flags = ReadLE32(data + 4);
    const PF source = pvr3Format(ReadLE64(data + 8));
    if (source == PF::NONE || source == PF::BGRA8888)
        return false;
    const PF device = devicePixelFormat(source);
    const auto& table = Texture2D::getPixelFormatInfoMap();
    if (table.find(device) == table.end())
        return false;
    const uint32_t height = ReadLE32(data + 24), width = ReadLE32(data + 28);
    const uint32_t levels = ReadLE32(data + 44);
    const uint32_t metadata = ReadLE32(data + 48);
    // The metadata length comes from the file, so it is compared with the bytes after the header;
    // the subtraction for payloadLen then cannot wrap.
    if (!acceptableSize(width, height) || metadata > dataLen - kPvrHeaderBytes)
        return false;
    const size_t payloadLen = dataLen - kPvrHeaderBytes - metadata;
    if (payloadLen == 0)
        return false;
    // Bit 1 of the flags tells whether the colours are already multiplied by alpha.
    _hasPremultipliedAlpha = (flags & 2) != 0;
    _renderFormat = device;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    _data = static_cast<unsigned char*>(std::malloc(payloadLen));
    if (!_data)
        return false;
    std::memcpy(_data, data + kPvrHeaderBytes + metadata, payloadLen);
    _dataLen = static_cast<ssize_t>(payloadLen);
    const bool etc = source == PF::ETC;
    // ETC1 is named separately because its device format is RGB888, whose table entry describes
    // decoded pixels. Four bits a pixel make the 4 x 4 block 8 bytes.
    const int pvrBits = isPvrtc(source) ? (isPvrtc2(source) ? 2 : 4) : etc ? 4 : static_cast<int>(table.at(device).bpp);
    const int blockWidth = isPvrtc2(source) ? 8 : 4;
    // A level count of 0 still holds the one level every file has; more than
    // kMaxLevels is cut to what the level table holds.
    const int count = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(levels, 1), kMaxLevels));
    if (!decodePvrLevels(_data, payloadLen, _width, _height, count, pvrBits, blockWidth, source, etc)) {
        releaseData();
        return false;
    }
    _fileType = Format::PVR;
    return true;
}

// --- PKM (ETC1)

bool Image::initWithEtcData(const unsigned char* data, size_t dataLen)
{
    if (!isValidPkmHeader(data, dataLen))
        return false;
    // The real size is used, not the padded one before it; etc1DecodeImage crops the padding away.
    const unsigned width = ReadBE16(data + 12), height = ReadBE16(data + 14);
    if (!acceptableSize(width, height))
        return false;
    // The header check ensures at least 16 bytes, so the subtraction cannot wrap. Testing the
    // blocks first means a bare header cannot cause a large allocation.
    if (dataLen - 16 < etc1EncodedDataSize(width, height))
        return false;
    const size_t outLen = static_cast<size_t>(width) * height * 3;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(outLen));
    if (!out)
        return false;
    // A stride of width * 3 leaves no gap between rows, matching the length stored below.
    if (etc1DecodeImage(data + 16, dataLen - 16, out, width, height, 3, width * 3) != 0) {
        std::free(out);
        return false;
    }
    _data = out;
    _dataLen = static_cast<ssize_t>(outLen);
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    _renderFormat = PF::RGB888;
    return true;
}

// --- DDS and KTX: block levels decoded into one RGBA8888 buffer

bool Image::decodeBlockLevels(const unsigned char* payload, size_t payloadLen, int width, int height, int levelCount,
                              int blockBytes, bool s3tc, uint32_t kind, bool ktxSizes)
{
    // First the level sizes, so one buffer holds them all and every level's
    // blocks are known to be inside the payload before decoding starts.
    struct Level {
        // Pixel size of the level after zero sides have been raised to 1.
        int w, h;
        // offset and size locate the blocks in the payload, outOffset the decoded pixels in the
        // shared buffer.
        size_t offset, size, outOffset;
    };
    Level plan[kMaxLevels];
    int count = 0;
    size_t offset = 0, total = 0;
    int w = width, h = height;
    for (int i = 0; i < levelCount && i < kMaxLevels; ++i) {
        // Both sides reach zero only after the 1 x 1 level, so the chain ends there even if the
        // header claims more. From 8 x 2 the levels are 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
        if (w == 0 && h == 0)
            break;
        if (w == 0)
            w = 1;
        if (h == 0)
            h = 1;
        const size_t size = s3tcEncodedDataSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), blockBytes);
        // offset never exceeds payloadLen, so the subtraction holds; adding offset to size instead
        // could overflow.
        if (size > payloadLen - offset)
            return false; // the header promises blocks the file does not hold
        // total is still the sum of the earlier levels here, which is where this one starts: an 8
        // x 8 level takes 256 bytes, so the 4 x 4 level after it starts at 256.
        plan[count] = {w, h, offset, size, total};
        ++count;
        offset += size;
        total += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        // The stored size is stepped over, not read, as the level's dimensions already give it.
        // The field before the first level is skipped by initWithAtitcData. If fewer than four
        // bytes remain, the levels found so far are kept.
        if (ktxSizes) {
            // The next level's 4-byte size sits between levels.
            if (payloadLen - offset < 4)
                break;
            offset += 4;
        }
        w >>= 1;
        h >>= 1;
    }
    if (count == 0)
        return false;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(total));
    if (!out)
        return false;
    for (int i = 0; i < count; ++i) {
        const Level& l = plan[i];
        // kind is cast straight to the enumerations, so callers have to pass their numeric values
        // 1, 3 or 5.
        const bool ok = s3tc ? s3tcDecode(payload + l.offset, l.size, out + l.outOffset, l.w, l.h,
                                          static_cast<S3TCDecodeFlag>(kind))
                             : atitcDecode(payload + l.offset, l.size, out + l.outOffset, l.w, l.h,
                                           static_cast<ATITCDecodeFlag>(kind));
        if (!ok) {
            std::free(out);
            return false;
        }
        _mipmaps[i].address = out + l.outOffset;
        _mipmaps[i].len = static_cast<int>(static_cast<size_t>(l.w) * static_cast<size_t>(l.h) * 4);
    }
    // _unpack stays false: the levels point into the single buffer in _data, and releaseData frees
    // just that one.
    _numberOfMipmaps = count;
    _data = out;
    _dataLen = static_cast<ssize_t>(total);
    _width = width;
    _height = height;
    _renderFormat = PF::RGBA8888;
    return true;
}

bool Image::initWithS3tcData(const unsigned char* data, size_t dataLen)
{
    constexpr size_t kDdsHeaderBytes = 128; // magic and the 124-byte description
    if (dataLen < kDdsHeaderBytes)
        return false;
    // Height comes before width in this header.
    const uint32_t height = ReadLE32(data + 12), width = ReadLE32(data + 16);
    const uint32_t levels = ReadLE32(data + 28);
    uint32_t kind = 0;
    // The four-letter code is mapped to the numeric value of the matching S3TCDecodeFlag.
    if (std::memcmp(data + 84, "DXT1", 4) == 0)
        kind = 1;
    else if (std::memcmp(data + 84, "DXT3", 4) == 0)
        kind = 3;
    else if (std::memcmp(data + 84, "DXT5", 4) == 0)
        kind = 5;
    // An unknown block code would give an all-zero picture reported as loaded.
    if (kind == 0 || !acceptableSize(width, height))
        return false;
    // 0 and 1 both mean a single picture; larger counts are cut to the size of the level table.
    const int count = levels < 2 ? 1 : static_cast<int>(std::min<uint32_t>(levels, kMaxLevels));
    // DXT1 blocks have no alpha part and take 8 bytes, the other two 16. The final false says that
    // levels follow each other directly.
    return decodeBlockLevels(data + kDdsHeaderBytes, dataLen - kDdsHeaderBytes, static_cast<int>(width),
                             static_cast<int>(height), count, kind == 1 ? 8 : 16, true, kind, false);
}

bool Image::initWithAtitcData(const unsigned char* data, size_t dataLen)
{
    constexpr size_t kKtxHeaderBytes = 64;
    // The extra four bytes are the size field in front of the first level, which the bounds check
    // below also counts.
    if (dataLen < kKtxHeaderBytes + 4)
        return false;
    const uint32_t internalFormat = ReadLE32(data + 28);
    const uint32_t width = ReadLE32(data + 36), height = ReadLE32(data + 40);
    const uint32_t levels = ReadLE32(data + 56);
    const uint32_t keyValueBytes = ReadLE32(data + 60);
    uint32_t kind = 0;
    int blockBytes = 16;
    // kind takes the numeric value of the matching ATITCDecodeFlag, and only kind 1 has 8-byte
    // blocks. Any other internal format is refused, since this reader handles ATC data alone.
    switch (internalFormat) {
    case 0x8C92:
        kind = 1;
        blockBytes = 8;
        break;
    case 0x8C93:
        kind = 3;
        break;
    case 0x87EE:
        kind = 5;
        break;
    default:
        return false;
    }
    // The key and value length comes from the file. Comparing it with the bytes that can hold it
    // keeps first inside data and dataLen - first from wrapping.
    if (!acceptableSize(width, height) || keyValueBytes > dataLen - kKtxHeaderBytes - 4)
        return false;
    // Skips the header, the key and value block and the first level's size field: 32 key and value
    // bytes put the blocks at 64 + 32 + 4 = 100.
    const size_t first = kKtxHeaderBytes + keyValueBytes + 4;
    const int count = levels < 2 ? 1 : static_cast<int>(std::min<uint32_t>(levels, kMaxLevels));
    return decodeBlockLevels(data + first, dataLen - first, static_cast<int>(width), static_cast<int>(height), count,
                             blockBytes, false, kind, true);
}

} // namespace engine2d
