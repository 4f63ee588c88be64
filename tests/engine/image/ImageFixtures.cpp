/*
 * Builds image files in memory for tests. PNG and JPEG go through libpng and libjpeg, while PVR,
 * PKM, DDS and KTX files are written as header fields followed by a payload taken as it is. The
 * Put helpers append integers byte by byte, so the files come out the same on any host. Header
 * values are not checked against the payload, which lets a test declare a size or level count that
 * the data does not bear out.
 */
#include "ImageFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace imagefixtures {

namespace {

// libpng hands back the pointer given to png_set_write_fn, here the output vector, which must stay
// alive until writing ends.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing needs flushing, but the function has to be passed: given a null pointer, libpng would
// use its own flush, which treats the stream pointer as a FILE.
void pngFlush(png_structp) {}

// Palette images (3) count as one channel because a sample is an index. Type 4 is grey with alpha,
// and any value not listed counts as four channels.
int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
    }
}

} // namespace

Bytes EncodePng(const PngSpec& spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(spec.height));
    // Rows are rounded up to whole bytes: five one-bit grey pixels take (5 + 7) / 8 = 1 byte.
    const size_t rowBytes =
        (static_cast<size_t>(spec.width) * static_cast<size_t>(channelsOf(spec.colourType)) * static_cast<size_t>(spec.bitDepth) + 7) / 8;
    Bytes samples = spec.samples;
    // Pads short samples with zeros and cuts long ones, so the row pointers taken below stay
    // inside the buffer. Resizing after they are taken could leave them dangling.
    samples.resize(rowBytes * static_cast<size_t>(spec.height));
    for (int r = 0; r < spec.height; ++r)
        rows[static_cast<size_t>(r)] = samples.data() + static_cast<size_t>(r) * rowBytes;
    // An error in the libpng calls below jumps back to this point, and the caller then gets an
    // empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.bitDepth,
                 spec.colourType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (spec.colourType == 3) {
        // Takes whole triples only; one or two leftover bytes at the end are ignored.
        for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
            palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!spec.alphas.empty())
            png_set_tRNS(png, info, spec.alphas.data(), static_cast<int>(spec.alphas.size()), nullptr);
    }
    png_write_info(png, info);
    // Goes through all the passes itself when the image is interlaced, so the rows are handed over
    // once.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Expects at least width * height * components samples and does not check that. The standard error
// handler ends the process on a fatal error, so there is no failure result.
Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults depend on the input colour space, so that has to be set first, and the quality
    // has to follow or the defaults would replace it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but compression only reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer pointer and size are final only after jpeg_finish_compress. The buffer is
    // allocated by the library but left to the caller, so it is copied here and freed below.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Put64(Bytes& b, uint64_t v)
{
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
void PutBe16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

Bytes Pvr2(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t bitsPerPixel, const Bytes& payload,
           uint32_t declaredLength, uint32_t levels)
{
    Bytes b;
    // The header is 13 words, 52 bytes counting this one, and height comes before width.
    Put32(b, 52);
    Put32(b, height);
    Put32(b, width);
    Put32(b, levels);
    Put32(b, pixelType);
    Put32(b, declaredLength);
    Put32(b, bitsPerPixel);
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);
    b.insert(b.end(), {'P', 'V', 'R', '!'});
    Put32(b, 1);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

uint64_t Pvr3Channels(const char* letters, const uint8_t bits[4])
{
    uint64_t v = 0;
    // Letters fill the low four bytes and bit counts the high four: "rgba" with 8 bits each gives
    // 0x0808080861626772. A shorter name leaves zero bytes, but four bit counts are read
    // regardless.
    for (int i = 0; i < 4 && letters[i]; ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(letters[i])) << (8 * i);
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint64_t>(bits[i]) << (32 + 8 * i);
    return v;
}

Bytes Pvr3(uint64_t format, uint32_t width, uint32_t height, uint32_t levels, const Bytes& payload, uint32_t flags,
           const Bytes& metadata)
{
    Bytes b = {'P', 'V', 'R', 3};
    Put32(b, flags);
    Put64(b, format);
    Put32(b, 0); // colour space
    Put32(b, 0); // channel type
    Put32(b, height);
    Put32(b, width);
    Put32(b, 1); // depth
    Put32(b, 1); // surfaces
    Put32(b, 1); // faces
    Put32(b, levels);
    // The metadata size has to be right, since the payload starts straight after the metadata.
    Put32(b, static_cast<uint32_t>(metadata.size()));
    b.insert(b.end(), metadata.begin(), metadata.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Pkm(uint16_t width, uint16_t height, const Bytes& blocks)
{
    Bytes b = {'P', 'K', 'M', ' ', '1', '0'};
    PutBe16(b, 0);
    // The size rounded up to whole blocks comes first and the real size after it: a width of 5 is
    // stored as 8 and then 5. These fields are high byte first, unlike those of the other
    // containers here.
    PutBe16(b, (width + 3u) & ~3u);
    PutBe16(b, (height + 3u) & ~3u);
    PutBe16(b, width);
    PutBe16(b, height);
    b.insert(b.end(), blocks.begin(), blocks.end());
    return b;
}

Bytes Dds(const char fourCC[4], uint32_t width, uint32_t height, uint32_t levels, const Bytes& payload)
{
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    // Offsets count from the start of the file, including the four magic bytes. Fields not set
    // here stay zero.
    auto at = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    at(4, 124);
    at(12, height);
    at(16, width);
    at(28, levels);
    std::memcpy(b.data() + 84, fourCC, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Ktx(uint32_t internalFormat, uint32_t width, uint32_t height, const std::vector<Bytes>& levels,
          const Bytes& keyValues, uint32_t declaredLevels)
{
    Bytes b = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    Put32(b, 0x04030201); // endianness
    Put32(b, 0);          // type
    Put32(b, 1);          // type size
    Put32(b, 0);          // format
    Put32(b, internalFormat);
    Put32(b, 0); // base internal format
    Put32(b, width);
    Put32(b, height);
    Put32(b, 0); // depth
    Put32(b, 0); // array elements
    Put32(b, 1); // faces
    // Zero means the true number of levels; any other value is written as given, even if it
    // disagrees with the data.
    Put32(b, declaredLevels ? declaredLevels : static_cast<uint32_t>(levels.size()));
    Put32(b, static_cast<uint32_t>(keyValues.size()));
    b.insert(b.end(), keyValues.begin(), keyValues.end());
    for (const Bytes& level : levels) {
        Put32(b, static_cast<uint32_t>(level.size()));
        b.insert(b.end(), level.begin(), level.end());
    }
    return b;
}

// Each of up to four channels has its own slope in x and y, so swapped channels or axes change the
// picture: RGB pixel (1, 2) is 7, 6, 5. Values wrap at 256.
Bytes Gradient(int width, int height, int channels)
{
    Bytes v(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
    size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                v[i++] = static_cast<uint8_t>((x * (c + 1) + y * (3 - c % 3)) & 0xFF);
    return v;
}

} // namespace imagefixtures
