// Writes the client's installation images as flat-colour stand-ins: each a
// PNG of one colour at the size its overlay's layout needs (the table says
// why, picture by picture).
// usage: qv_asset_generator <output folder> | --help
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/touch/OSKLayout.h"
#include "tools/assets/StandInPictures.h"

namespace {

using Asset = StandInPicture;

// ---- On-screen keyboard keys and touch controls ----
// Each key's images are as wide as the gap to its nearest neighbour in its
// row and as tall as the gap to the nearest row, less a margin, so key boxes
// never overlap and a touch finds the key under it.
struct KeyAsset {
    std::string path;
    int width, height;
    uint8_t r, g, b, a;
};

std::vector<KeyAsset> KeyboardKeyAssets()
{
    const OSKLayout& layout = GetOSKLayout();
    constexpr float kMargin = 6.0f;
    std::vector<KeyAsset> out;
    std::vector<std::string> done;
    for (const OSKKey& key : layout.keys) {
        float dx = 200.0f, dy = 120.0f;
        for (const OSKKey& other : layout.keys) {
            if (&other == &key)
                continue;
            const float ax = std::fabs(other.x - key.x), ay = std::fabs(other.y - key.y);
            if (ay < 30.0f && ax > 0)
                dx = std::min(dx, ax);
            else if (ay >= 30.0f && ax < 100.0f)
                dy = std::min(dy, ay);
        }
        // Even, as the renderer takes textures (it pads an odd size and warns).
        const int w = std::max(8, static_cast<int>(dx - kMargin)) & ~1;
        const int h = std::max(8, static_cast<int>(dy - kMargin)) & ~1;
        const std::pair<const std::string*, int> images[] = {
            {&key.normalIdle, 0}, {&key.normalPressed, 1}, {&key.shiftedIdle, 2}, {&key.shiftedPressed, 3},
            {&key.highlight, 4}};
        for (const auto& [path, kind] : images) {
            if (std::find(done.begin(), done.end(), *path) != done.end())
                continue;
            done.push_back(*path);
            switch (kind) {
            case 0: out.push_back({*path, w, h, 235, 235, 235, 255}); break;
            case 1: out.push_back({*path, w, h, 150, 150, 160, 255}); break;
            case 2: out.push_back({*path, w, h, 215, 225, 245, 255}); break;
            case 3: out.push_back({*path, w, h, 120, 130, 170, 255}); break;
            default: out.push_back({*path, w + 6, h + 6, 40, 110, 255, 110}); break;
            }
        }
    }
    return out;
}

bool MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Asset& asset)
{
    if (!MakeFolders(path))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, asset.width, asset.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(asset.width) * 4);
    for (int x = 0; x < asset.width; ++x) {
        row[x * 4] = asset.r;
        row[x * 4 + 1] = asset.g;
        row[x * 4 + 2] = asset.b;
        row[x * 4 + 3] = asset.a;
    }
    for (int y = 0; y < asset.height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string usage = std::string("usage: ") + argv[0] +
                              " <output folder>\nWrites the client's stand-in images (flat-colour PNGs) into the folder.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    // A word that looks like an option is a mistyped one, not a folder to fill.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "%s", usage.c_str());
        return 2;
    }
    const std::string root = argv[1];
    for (const Asset& asset : kStandInPictures) {
        if (!WritePng(root + "/" + asset.path, asset)) {
            std::fprintf(stderr, "cannot write %s/%s\n", root.c_str(), asset.path);
            return 1;
        }
    }
    for (const KeyAsset& key : KeyboardKeyAssets()) {
        const Asset asset{key.path.c_str(), key.width, key.height, key.r, key.g, key.b, key.a, "key image"};
        if (!WritePng(root + "/" + key.path, asset)) {
            std::fprintf(stderr, "cannot write %s/%s\n", root.c_str(), key.path.c_str());
            return 1;
        }
    }
    return 0;
}
