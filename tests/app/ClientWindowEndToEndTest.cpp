// The client as a player meets it, on a private X server: a page's pixels
// reach the window; the test front end asks for the test card, its picture
// shows in the window (read back from the screen at texel centres), Escape
// pauses the game, the page ends it and hears "gameFinished", and the client
// ends cleanly on SIGTERM. Skipped where Xvfb or the headless shell is
// missing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/browser/CdpBrowser.h"
#include "support/ClientProcess.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"


namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720;
constexpr int kTestcardWidth = 192, kTestcardHeight = 240;

struct Rgb {
    int r, g, b;
};

// The screen as the X server shows it.
class Screen {
public:
    Screen() : m_display(XOpenDisplay(nullptr)) {}
    ~Screen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }
    bool Grab()
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, kScreenWidth, kScreenHeight,
                                  AllPlanes, ZPixmap);
        if (!image)
            return false;
        m_pixels.resize(static_cast<size_t>(kScreenWidth) * kScreenHeight);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                m_pixels[static_cast<size_t>(y) * kScreenWidth + x] =
                    Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                        static_cast<int>(p & 0xff)};
            }
        XDestroyImage(image);
        return true;
    }
    Rgb At(int x, int y) const { return m_pixels[static_cast<size_t>(y) * kScreenWidth + x]; }
    void Key(const char* keysym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display;
    std::vector<Rgb> m_pixels;
};

// Where the game picture lies on the screen: the log's layout line gives its
// geometry and scale; it is centred in the visible area.
bool PictureRect(const std::string& log, double* left, double* top, double* width, double* height)
{
    const size_t at = log.rfind("Game View Dimensions:");
    if (at == std::string::npos)
        return false;
    double geometryWidth = 0, scale = 0;
    int geometryHeight = 0;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const size_t g = line.find("geometry ");
    const size_t u = line.find("using ");
    if (g == std::string::npos || u == std::string::npos ||
        sscanf(line.c_str() + g, "geometry %lf x %d", &geometryWidth, &geometryHeight) != 2 ||
        sscanf(line.c_str() + u, "using %lf", &scale) != 1)
        return false;
    *width = geometryWidth * scale;
    *height = geometryHeight * scale;
    *left = (kScreenWidth - *width) / 2;
    *top = (kScreenHeight - *height) / 2;
    return true;
}

// Texels whose three channels sit away from their wraps (a neighbour's
// filtering then moves each by at most a step or two).
std::vector<int> SampleTexels()
{
    std::vector<int> picked;
    for (int i = 1000; i < kTestcardWidth * kTestcardHeight && picked.size() < 24; i += 1777) {
        const int u = i % kTestcardWidth, v = i / kTestcardWidth;
        const bool inner = u > 2 && u < kTestcardWidth - 3 && v > 2 && v < kTestcardHeight - 3;
        if (inner && i % 256 > 8 && i % 256 < 247 && i % 255 > 8 && i % 255 < 246 && i % 254 > 8 && i % 254 < 245)
            picked.push_back(i);
    }
    return picked;
}

// A private X server of the screen's size for each test.
class ClientWindowEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbServer::Installed() || CdpBrowser::FindBinary().empty())
            GTEST_SKIP() << "needs Xvfb and chromium-headless-shell (scripts/setup installs both)";
        std::string why;
        ASSERT_TRUE(xvfb.Start(kScreenWidth, kScreenHeight, &why)) << why;
    }
    XvfbServer xvfb;
};

TEST_F(ClientWindowEndToEnd, TestCardPlaysInTheWindowAndEndsWithGameFinished)
{
    {
        ClientProcess client;
        ASSERT_TRUE(client.Start("ms-appx-web:///testfront/index.html?play=testcard&endOnPause=1"));
        ASSERT_TRUE(client.WaitForLog("UI : testfront received gameRunning")) << client.Log();

        Screen screen;
        ASSERT_TRUE(screen.Open());
        const std::vector<int> texels = SampleTexels();
        ASSERT_GE(texels.size(), 10u);
        std::string mismatch;
        const bool shown = WaitUntil(
            [&] {
                double left = 0, top = 0, width = 0, height = 0;
                if (!PictureRect(client.Log(), &left, &top, &width, &height) || !screen.Grab())
                    return false;
                for (int i : texels) {
                    const int u = i % kTestcardWidth, v = i / kTestcardWidth;
                    const int x = static_cast<int>(left + (u + 0.5) * width / kTestcardWidth);
                    const int y = static_cast<int>(top + (v + 0.5) * height / kTestcardHeight);
                    const Rgb got = screen.At(x, y);
                    if (std::abs(got.r - i % 256) > 3 || std::abs(got.g - i % 255) > 3 ||
                        std::abs(got.b - i % 254) > 3) {
                        mismatch = "texel " + std::to_string(u) + "," + std::to_string(v) + " at " +
                                   std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.r) + " " +
                                   std::to_string(got.g) + " " + std::to_string(got.b);
                        return false;
                    }
                }
                return true;
            },
            30000);
        EXPECT_TRUE(shown) << mismatch;

        // Escape pauses the game; the page (endOnPause) ends it.
        screen.Key("Escape");
        EXPECT_TRUE(client.WaitForLog("UI : testfront received gamePaused")) << client.Log();
        EXPECT_TRUE(client.WaitForLog("UI : testfront received gameFinished")) << client.Log();
        EXPECT_EQ(client.Stop(), 0);
    }
}

// Four quadrants of known colour, one half transparent over the window's
// black: read back at their centres.
TEST_F(ClientWindowEndToEnd, PagePixelsReachTheWindow)
{
    {
        ClientProcess client;
        ASSERT_TRUE(client.Start("ms-appx-web:///testfront/quadrants.html"));
        Screen screen;
        ASSERT_TRUE(screen.Open());
        struct Quadrant {
            int x, y;
            Rgb want;
            int tolerance;
        };
        const Quadrant quadrants[] = {
            {kScreenWidth / 4, kScreenHeight / 4, {255, 0, 0}, 0},
            {3 * kScreenWidth / 4, kScreenHeight / 4, {0, 255, 0}, 0},
            {kScreenWidth / 4, 3 * kScreenHeight / 4, {0, 0, 255}, 0},
            {3 * kScreenWidth / 4, 3 * kScreenHeight / 4, {128, 128, 128}, 1},
        };
        std::string last;
        const bool painted = WaitUntil(
            [&] {
                if (!screen.Grab())
                    return false;
                for (const Quadrant& q : quadrants) {
                    const Rgb got = screen.At(q.x, q.y);
                    if (std::abs(got.r - q.want.r) > q.tolerance || std::abs(got.g - q.want.g) > q.tolerance ||
                        std::abs(got.b - q.want.b) > q.tolerance) {
                        last = "at " + std::to_string(q.x) + "," + std::to_string(q.y) + ": " +
                               std::to_string(got.r) + " " + std::to_string(got.g) + " " + std::to_string(got.b);
                        return false;
                    }
                }
                return true;
            },
            60000);
        EXPECT_TRUE(painted) << last;
        EXPECT_EQ(client.Stop(), 0);
    }
}

}  // namespace
