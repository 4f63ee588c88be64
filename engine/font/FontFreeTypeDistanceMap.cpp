// Signed distance maps of glyph coverage: the anti-aliased Euclidean distance
// transform of Gustavson and Strand, which reads sub-pixel edge positions
// from the coverage values instead of treating pixels as inside or outside.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/font/FontFreeType.h"

namespace engine2d {

namespace {

constexpr double kFar = 1000000.0;
constexpr double kSqrt2 = 1.4142136;
// A neighbour's edge must be closer by more than this to be taken, so the
// passes end.
constexpr double kImprovement = 0.001;

void computeGradient(const std::vector<double>& img, int w, int h, std::vector<double>& gx,
                     std::vector<double>& gy)
{
    for (int i = 1; i < h - 1; ++i) {
        for (int j = 1; j < w - 1; ++j) {
            const int k = i * w + j;
            if (img[size_t(k)] > 0.0 && img[size_t(k)] < 1.0) {
                auto at = [&](int n) { return img[size_t(n)]; };
                double x = -at(k - w - 1) - kSqrt2 * at(k - 1) - at(k + w - 1) + at(k - w + 1) + kSqrt2 * at(k + 1) +
                           at(k + w + 1);
                double y = -at(k - w - 1) - kSqrt2 * at(k - w) - at(k - w + 1) + at(k + w - 1) + kSqrt2 * at(k + w) +
                           at(k + w + 1);
                const double length = x * x + y * y;
                if (length > 0.0) {
                    const double l = std::sqrt(length);
                    x /= l;
                    y /= l;
                }
                gx[size_t(k)] = x;
                gy[size_t(k)] = y;
            }
        }
    }
}

// Distance from a pixel's centre to the edge through it, for coverage `a`
// and edge normal (gx, gy).
double edgeDistance(double gx, double gy, double a)
{
    if (gx == 0.0 || gy == 0.0) {
        return 0.5 - a;
    }
    const double length = std::sqrt(gx * gx + gy * gy);
    gx = std::fabs(gx / length);
    gy = std::fabs(gy / length);
    const double g1 = std::max(gx, gy);
    const double g2 = std::min(gx, gy);
    const double a1 = 0.5 * g2 / g1;
    if (a < a1) {
        return 0.5 * (g1 + g2) - std::sqrt(2.0 * g1 * g2 * a);
    }
    if (a < 1.0 - a1) {
        return (0.5 - a) * g1;
    }
    return -0.5 * (g1 + g2) + std::sqrt(2.0 * g1 * g2 * (1.0 - a));
}

struct Field {
    const std::vector<double>& img;
    const std::vector<double>& gx;
    const std::vector<double>& gy;
    int w;
    int h;
    std::vector<int> dx;
    std::vector<int> dy;
    std::vector<double> dist;

    // Distance from pixel `c` to the edge pixel at offset (-ox, -oy) from it.
    double distanceVia(int c, int ox, int oy) const
    {
        const int closest = c - ox - oy * w;
        if (closest < 0 || closest >= w * h) {
            return kFar;
        }
        const double a = std::clamp(img[size_t(closest)], 0.0, 1.0);
        if (a == 0.0) {
            return kFar;
        }
        const double di = std::sqrt(double(ox) * ox + double(oy) * oy);
        const double df = di == 0.0 ? edgeDistance(gx[size_t(closest)], gy[size_t(closest)], a)
                                    : edgeDistance(double(ox), double(oy), a);
        return di + df;
    }

    // Tries the nearest edges of the given neighbours (offsets from x, y).
    template <size_t N>
    bool relax(int x, int y, const int (&neighbours)[N][2])
    {
        const int c = y * w + x;
        // A fully covered pixel is at distance 0, and nothing through a
        // neighbour comes closer (at least 1 - 0.71).
        if (img[size_t(c)] >= 1.0) {
            return false;
        }
        bool changed = false;
        for (const auto& n : neighbours) {
            const int nx = x + n[0];
            const int ny = y + n[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                continue;
            }
            const int nc = ny * w + nx;
            if (dist[size_t(nc)] >= kFar) {
                continue;
            }
            const int ox = dx[size_t(nc)] - n[0];
            const int oy = dy[size_t(nc)] - n[1];
            const double d = distanceVia(c, ox, oy);
            if (d < dist[size_t(c)] - kImprovement) {
                dx[size_t(c)] = ox;
                dy[size_t(c)] = oy;
                dist[size_t(c)] = d;
                changed = true;
            }
        }
        return changed;
    }

    void run()
    {
        const size_t n = size_t(w) * size_t(h);
        dx.assign(n, 0);
        dy.assign(n, 0);
        dist.assign(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            if (img[i] <= 0.0) {
                dist[i] = kFar;
            } else if (img[i] < 1.0) {
                dist[i] = edgeDistance(gx[i], gy[i], img[i]);
            }
        }
        // Each sweep looks only at neighbours it has already visited, so one
        // pass carries an edge across the whole image; between them, the four
        // sweeps of a pass try all eight neighbours.
        static constexpr int kAbove[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
        static constexpr int kRight[1][2] = {{1, 0}};
        static constexpr int kBelow[4][2] = {{1, 1}, {0, 1}, {-1, 1}, {1, 0}};
        static constexpr int kLeft[1][2] = {{-1, 0}};
        bool changed = true;
        while (changed) {
            changed = false;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    changed |= relax(x, y, kAbove);
                }
                for (int x = w - 1; x >= 0; --x) {
                    changed |= relax(x, y, kRight);
                }
            }
            for (int y = h - 1; y >= 0; --y) {
                for (int x = w - 1; x >= 0; --x) {
                    changed |= relax(x, y, kBelow);
                }
                for (int x = 0; x < w; ++x) {
                    changed |= relax(x, y, kLeft);
                }
            }
        }
    }
};

std::vector<double> distances(const std::vector<double>& img, int w, int h)
{
    std::vector<double> gx(img.size(), 0.0);
    std::vector<double> gy(img.size(), 0.0);
    computeGradient(img, w, h, gx, gy);
    Field field{img, gx, gy, w, h, {}, {}, {}};
    field.run();
    for (double& d : field.dist) {
        d = std::max(d, 0.0);
    }
    return std::move(field.dist);
}

}  // namespace

std::vector<unsigned char> FontFreeType::makeDistanceMap(const unsigned char* bitmap, int width, int height)
{
    const int spread = kDistanceMapSpread;
    const int w = width + 2 * spread;
    const int h = height + 2 * spread;
    std::vector<double> inside(size_t(w) * size_t(h), 0.0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            inside[size_t(r * w + c + spread)] = bitmap[size_t(r * width + c)] / 255.0;
        }
    }
    const std::vector<double> outsideDistance = distances(inside, w, h);
    for (double& v : inside) {
        v = 1.0 - v;
    }
    const std::vector<double> insideDistance = distances(inside, w, h);
    std::vector<unsigned char> out(inside.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const double v = 128.0 - (outsideDistance[i] - insideDistance[i]) * 16.0;
        out[i] = (unsigned char)(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

}  // namespace engine2d
