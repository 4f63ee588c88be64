// The client as a player meets it, on a private X server: a page's pixels
// reach the window; start-up text in any form shows no secret in a line and
// leaves the ordinary lines as they were; an option the client refuses is
// named on stderr by its size; a front-end page that is not there shows the
// offline page; the test front end plays the test card, its picture shows in
// the window (read back from the screen at texel centres), Escape pauses the
// game, the page ends it and hears "gameFinished", and then the local
// server's game, whose picture echoes a key and whose tone stops when paused;
// the client ends cleanly on SIGTERM, at any stage of its start too; a clean
// run logs no warning we did not expect; a display that cannot be opened is
// named on stderr, one that never answers ends the start at its bound, and a
// browser whose start passes its bound on a display that answers leaves the
// window with the client's own words and a Try again that starts it.
// Skipped where Xvfb is missing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SingleInstance.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "support/ClientProcess.h"
#include "support/SecretText.h"
#include "support/ProcessWaits.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"


namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720;
constexpr int kTestcardWidth = 192, kTestcardHeight = 240;
// A grab reads back the whole screen pixel by pixel: polled every
// millisecond it kept a core busy that the client needed.
constexpr uint32_t kGrabPollMs = 50;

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
    // Whether the last grab's pixel is within the tolerance of the colour;
    // if not, *why says where and what it was.
    bool Near(int x, int y, Rgb want, int tolerance, std::string* why) const
    {
        const Rgb got = At(x, y);
        if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
            std::abs(got.b - want.b) <= tolerance)
            return true;
        *why = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.r) + " " +
               std::to_string(got.g) + " " + std::to_string(got.b);
        return false;
    }
    void Key(const char* keysym)
    {
        KeyDown(keysym);
        KeyUp(keysym);
    }
    void KeyDown(const char* keysym) { FakeKey(keysym, True); }
    void KeyUp(const char* keysym) { FakeKey(keysym, False); }
    // Resizes every mapped top-level window (the client's, on a test display).
    void ResizeWindows(int width, int height)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable)
                XResizeWindow(m_display, children[i], static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
        if (children)
            XFree(children);
        XSync(m_display, False);
    }

private:
    void FakeKey(const char* keysym, Bool down)
    {
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
        XTestFakeKeyEvent(m_display, code, down, CurrentTime);
        XFlush(m_display);
    }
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

// Lines of warning level and up that a clean run may log: each names what
// the run does not control. Anything else at those levels in a run that ends
// cleanly is our wiring calling something in the wrong order or with a
// wrong value.
const char* const kExpectedWarnings[] = {
    // SDL's controller scan on a machine without /dev/input (a container).
    "Unable to add inotify watch, falling back to polling",
    // The local server's case writes its sound to a file, and SDL says so
    // at its highest level.
    "You are using the SDL disk i/o audio driver!",
    " Writing to file [",
    // A second game in one run: the client holds the gamepads from the page's
    // first hide on, and says so at every later hide.
    "Attempt to grab gamepad: native already has gamepad.",
    // The engine's own timing: a sanitizer build on a loaded machine takes
    // longer over a packet, between two frames, or over a queued operation
    // (a game's teardown joins its threads) than a game would.
    "ProcessReceivePacket: Took a long time processing",
    "Time gap between frames was too long",
    "Slow Operation : ",
    // And its sound: a client that slow hands the device the stream's sound
    // more slowly than it plays (the TSan tree's, at 2 loaded cores, 12 kHz
    // of 48). The same shortfall a third time in a row is an error, and
    // still fails the run.
    "WARNING : CGLog : Audio spec says ",
};

// The log's lines at warning level and up that are not expected, one per line.
std::string UnexpectedWarnings(const std::string& log)
{
    std::string unexpected;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // "clock : sequence : thread : level : CGLog : text", the level padded.
        const size_t levelEnd = line.find(" : CGLog : ");
        const size_t levelStart = levelEnd == std::string::npos ? levelEnd : line.rfind(" : ", levelEnd - 1);
        if (levelStart == std::string::npos)
            continue;
        std::string level = line.substr(levelStart + 3, levelEnd - levelStart - 3);
        level.erase(0, level.find_first_not_of(' '));
        if (level != "WARNING" && level != "ERROR" && level != "CRITICAL" && level != "MAXIMUM")
            continue;
        bool expected = false;
        for (const char* known : kExpectedWarnings)
            expected = expected || line.find(known) != std::string::npos;
        if (!expected)
            unexpected += line + "\n";
    }
    return unexpected;
}

// The client's browsers, each as the client is told to use it: the tests
// that hold for both run a case of each.
struct Backend {
    const char* browser;
    std::vector<std::string> args;
};
const Backend kBackends[] = {{"webkit", {}}, {"chromium", {"--browser=chromium"}}};

// True, with a line, for a backend that cannot run here: WebKitGTK always
// can (the client's own packages); Chromium's headless shell may be missing.
bool LeftOut(const Backend& backend)
{
    if (std::string(backend.browser) != "chromium" || !CdpBrowser::FindBinary().empty())
        return false;
    std::printf("chromium-headless-shell is not installed: its case is left out\n");
    return true;
}

// A private X server of the screen's size for each test.
class ClientWindowEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // The client runs its default browser, WebKitGTK, on this display.
        if (!XvfbServer::Installed())
            GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
        std::string why;
        ASSERT_TRUE(xvfb.Start(kScreenWidth, kScreenHeight, &why)) << why;
    }
    XvfbServer xvfb;
};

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
                for (const Quadrant& q : quadrants)
                    if (!screen.Near(q.x, q.y, q.want, q.tolerance, &last))
                        return false;
                return true;
            },
            kClientProgramMs, kGrabPollMs);
        EXPECT_TRUE(painted) << "the page's quadrants were not on the screen" << Within(kClientProgramMs) << ": "
                             << last;
        EXPECT_EQ(client.Stop(), 0);
    }
}

// The start every other start-up text is held against: the local server's
// option alone. Every start ends with it, so a form that swallows the words
// after it shows.
const char kBaselineParam[] = "-localServer=127.0.0.2:9";

// One form of start-up text: the client's arguments, what the start-up lines
// ("Startup params set", the scene's "Startup Parameters") show of them, what
// the page's echo of the text shows, and what no line may show.
struct StartupForm {
    const char* name;
    std::vector<std::string> words;
    std::string shown;
    std::string echoed;
    std::vector<std::string> secrets;
};

// The forms, a start each group: the forms of a start do not touch each
// other's words, and each start holds at most one form whose danger is to
// the client's own lines (a kept "=", "TRACE", "init", "1"), so a changed
// ordinary line points at it. The log writes a CR or LF as "\r", "\n".
const std::vector<std::vector<StartupForm>> kStartupForms = {
    {
        {"a token beginning with \"-\", the first word", {"-ZQ18tok_9x"}, "****", "****", {"ZQ18tok_9x"}},
        {"a token after a bare word", {"bareword", "-ZQ19tok_8y"}, "**** ****", "**** ****", {"ZQ19tok_8y"}},
        {"a token after -AUTH_TYPE=exchangecode", {"-AUTH_TYPE=exchangecode", "-ZQ33dash"},
         "-AUTH_TYPE=exchangecode ****", "-AUTH_TYPE=exchangecode ****", {"ZQ33dash"}},
        {"a lone \"=\" and base64 padding", {"-token", "=", "ZQ62dGVzdA==", "=="}, "**** **** **** ****",
         "**** **** **** ****", {"ZQ62dGVzdA"}},
    },
    {
        {"an option joined by a no-break space", {"-AUTH_PASSWORD\xC2\xA0ZQ40nbsp"}, "****", "****", {"ZQ40nbsp"}},
        {"an option joined by a zero-width space", {"-AUTH_PASSWORD\xE2\x80\x8BZQ41zwsp"}, "****", "****",
         {"ZQ41zwsp"}},
        {"an option joined by an ideographic space", {"-AUTH_PASSWORD\xE3\x80\x80ZQ42ideo"}, "****", "****",
         {"ZQ42ideo"}},
        {"an option joined by a full-width \"=\"", {"-AUTH_PASSWORD\xEF\xBC\x9DZQ32full"}, "****", "****",
         {"ZQ32full"}},
        {"an option joined by a full-width \":\"", {"-localServer\xEF\xBC\x9AZQ44fwco"}, "****", "****",
         {"ZQ44fwco"}},
        {"a CR inside a word", {"-AUTH_PASSWORD=ZQ50abcd\rZQ51wxyz"}, "-AUTH_PASSWORD=****\\r****",
         "-AUTH_PASSWORD=****\\r****", {"ZQ50abcd", "ZQ51wxyz"}},
        {"a LF inside a word", {"-AUTH_PASSWORD=ZQ52efgh\nZQ53ijkl"}, "-AUTH_PASSWORD=****\\n****",
         "-AUTH_PASSWORD=****\\n****", {"ZQ52efgh", "ZQ53ijkl"}},
        {"-verbosity TRACE", {"-verbosity", "TRACE"}, "**** ****", "**** TRACE", {}},
    },
    {
        {"a value holding a quote", {"-AUTH_PASSWORD=ZQ54to\"ke56X"}, "-AUTH_PASSWORD=****", "-AUTH_PASSWORD=****",
         {"ZQ54to", "ke56X"}},
        {"a passphrase encoded with \"+\"", {"-AUTH_PASSWORD=Zqvx+Hqzk+zqhorse+Wqstaple"}, "-AUTH_PASSWORD=****",
         "-AUTH_PASSWORD=****", {"Zqvx", "Hqzk", "zqhorse", "Wqstaple"}},
        {"an HTML entity", {"-AUTH_PASSWORD=ZQ58ab&amp;ZQ59cd"}, "-AUTH_PASSWORD=****", "-AUTH_PASSWORD=****",
         {"ZQ58ab", "ZQ59cd"}},
        {"a 5-byte user name in user information", {"https://zqalc:ZQ60pass@front.example/"},
         "https://****@front.example/", "https://****@front.example/", {"zqalc", "ZQ60pass"}},
        {"a code glued to a known route", {"quorvella://noServer_ZQ61code"}, "quorvella://****", "quorvella://****",
         {"ZQ61code"}},
        {"a token beginning with \"-\" after an option word", {"-code", "-ZQ17tok_7z"}, "**** ****", "**** ****",
         {"ZQ17tok_7z"}},
        {"-step init", {"-step", "init"}, "**** ****", "**** init", {}},
    },
    {
        {"a deep link's path", {"quorvella://play/ZQ20path/x"}, "quorvella://play?...", "quorvella://play?...",
         {"ZQ20path"}},
        {"a PIN", {"-pin=4711"}, "****", "-pin=****", {"4711"}},
        {"a passphrase in one argument", {"pass phrase ZQ24word"}, "\"****\"", "****", {"ZQ24word"}},
        {"an address's path", {"https://x.example/ZQ26seg/reset"}, "https://x.example/?...",
         "https://x.example/?...", {"ZQ26seg"}},
        {"a bare word", {"session"}, "****", "****", {}},
        {"-seat 1", {"-seat", "1"}, "**** ****", "**** 1", {}},
        // The page is handed the word without its quote: "abcd".
        {"a quote inside a word, then the local server's option", {"ab\"cd"}, "****", "****", {"abcd"}},
    },
};

// The start Chromium runs too: the forms whose bytes a backend carries to the
// page and back differently (blanks of other scripts, full-width marks, a CR
// and a LF); the rest are the same text on either.
constexpr size_t kChromiumStart = 1;

// The text of the log's first line that holds `marker`, from past it to the
// line's end (a start-up line's own CR or LF are its text: it ends at the
// quote before the line's end when `quoted`).
std::string TextAfter(const std::string& log, const std::string& marker, bool quoted)
{
    const size_t at = log.find(marker);
    if (at == std::string::npos)
        return "(no line with '" + marker + "')";
    const size_t from = at + marker.size();
    const size_t end = quoted ? log.find("'\n", from) : log.find('\n', from);
    return log.substr(from, (end == std::string::npos ? log.size() : end) - from);
}

// Walks the forms' pieces through a line in their order, a blank between
// two, the baseline's option last; a difference names its form.
void ExpectPieces(const std::string& line, const std::vector<StartupForm>& forms,
                  std::string StartupForm::*piece, const char* what)
{
    size_t at = 0;
    for (const StartupForm& form : forms) {
        const std::string& want = form.*piece;
        if (line.compare(at, want.size(), want) != 0 || line.compare(at + want.size(), 1, " ") != 0) {
            ADD_FAILURE() << form.name << ": " << what << " shows '" << line.substr(std::min(at, line.size()))
                          << "' where '" << want << " ' was to start; the line: '" << line << "'";
            return;
        }
        at += want.size() + 1;
    }
    EXPECT_EQ(line.substr(std::min(at, line.size())), kBaselineParam) << what << ": '" << line << "'";
}

// The lines no start-up text may change: the page's ordinary words, its
// logging configuration and the client's line of it, the init message's
// start, by the text after the log's columns.
std::vector<std::string> OrdinaryLines(const std::string& log)
{
    const char* const kStarts[] = {"UI : testfront ordinary: ", "Callback: 'quorvella://initFrontEnd",
                                   "Callback: 'quorvella://loggingConfig", "Logging config: ",
                                   "UI : testfront received init: "};
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find(" : CGLog : ");
        if (text == std::string::npos)
            continue;
        line.erase(0, text + 11);
        for (const char* start : kStarts)
            if (line.compare(0, std::strlen(start), start) == 0)
                // Past the init message's start, its ids are each run's own.
                lines.push_back(line.substr(0, line.find(",\"deviceID\"")));
    }
    return lines;
}

// The lines that mask a word, other than those that show the start-up text
// or the page's echo of it.
std::string OtherMaskedLines(const std::string& log)
{
    const char* const kShowers[] = {"Startup params set: '", "Startup Parameters: '", "UI : testfront started with: ",
                                    "UI : testfront echo "};
    std::string masked;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("****") == std::string::npos || line.find(" : CGLog : ") == std::string::npos)
            continue;
        bool shower = false;
        for (const char* start : kShowers)
            shower = shower || line.find(std::string(" : CGLog : ") + start) != std::string::npos;
        if (!shower)
            masked += line + "\n";
    }
    return masked;
}

// Whether a line of the log shows the secret in its text: the columns
// before it (the clock, the sequence, the thread) are the log's own numbers,
// which a PIN's digits may stand in by chance.
bool LogShowsSecret(const std::string& log, const std::string& secret)
{
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find(" : CGLog : ");
        if (ShowsSecret(text == std::string::npos ? line : line.substr(text), secret))
            return true;
    }
    return false;
}

// The client started with the text, on the test front end that echoes it in
// the forms pages carry it; stopped once the page's logging configuration
// and its line of the init message were logged. The log, and whether it ran.
bool RunWithStartup(const Backend& backend, const std::vector<std::string>& words, std::string* log)
{
    std::vector<std::string> args = backend.args;
    args.insert(args.end(), words.begin(), words.end());
    args.push_back(kBaselineParam);
    ClientProcess client;
    if (!client.Start("ms-appx-web:///testfront/index.html?echo=1", args))
        return false;
    // The page's echo comes before its configuration; its line of the init
    // message after it.
    bool done = client.WaitForLog("Logging config: url:");
    EXPECT_TRUE(done) << client.Missed();
    done = done && client.WaitForLog("UI : testfront received init: ");
    EXPECT_TRUE(done) << client.Missed();
    EXPECT_EQ(client.Stop(), 0) << client.Missed();
    *log = client.Log();
    return done;
}

// Start-up text in every form that once reached a line, on the real client:
// the start-up lines show each form as its row says and every word after it,
// the page's echo of the text (as written, in JSON, decoded as a page
// decodes it) shows no piece of a secret, and the client's and the page's
// ordinary lines read as after a start with the baseline alone. The whole
// table runs on WebKitGTK, one start on Chromium (kChromiumStart): the
// shaping and the masking are the client's own on both, and a start costs
// about ten seconds in a sanitizer build.
TEST_F(ClientWindowEndToEnd, StartUpFormsShowNoSecretAndLeaveOrdinaryLinesAsTheyWere)
{
    std::string baseline;
    ASSERT_TRUE(RunWithStartup(kBackends[0], {}, &baseline));
    EXPECT_EQ(TextAfter(baseline, "Startup params set: '", true), kBaselineParam);
    EXPECT_EQ(TextAfter(baseline, "UI : testfront started with: ", false), kBaselineParam);
    // The lines of the page's own: the same text on either backend.
    const std::vector<std::string> ordinary = OrdinaryLines(baseline);
    EXPECT_NE(std::find(ordinary.begin(), ordinary.end(),
                        "UI : testfront ordinary: level TRACE init 1 true false logLevel=TRACE done"),
              ordinary.end())
        << baseline;
    EXPECT_EQ(ordinary.size(), 6u) << baseline;
    EXPECT_EQ(OtherMaskedLines(baseline), "");

    for (const Backend& backend : kBackends) {
        SCOPED_TRACE(backend.browser);
        if (LeftOut(backend))
            continue;
        const bool chromium = std::string(backend.browser) == "chromium";
        for (size_t s = 0; s < kStartupForms.size(); ++s) {
            if (chromium && s != kChromiumStart)
                continue;
            const std::vector<StartupForm>& forms = kStartupForms[s];
            std::string names;
            std::vector<std::string> words;
            for (const StartupForm& form : forms) {
                names += std::string(names.empty() ? "" : "; ") + form.name;
                words.insert(words.end(), form.words.begin(), form.words.end());
            }
            SCOPED_TRACE("the start of: " + names);
            std::string log;
            if (!RunWithStartup(backend, words, &log))
                continue;
            ExpectPieces(TextAfter(log, "Startup params set: '", true), forms, &StartupForm::shown,
                         "the start-up line");
            ExpectPieces(TextAfter(log, "Startup Parameters: '", true), forms, &StartupForm::shown,
                         "the scene's start-up line");
            ExpectPieces(TextAfter(log, "UI : testfront started with: ", false), forms, &StartupForm::echoed,
                         "the page's echo");
            for (const StartupForm& form : forms)
                for (const std::string& secret : form.secrets)
                    EXPECT_FALSE(LogShowsSecret(log, secret)) << form.name << ": " << secret;
            const std::vector<std::string> lines = OrdinaryLines(log);
            for (const std::string& line : lines)
                EXPECT_NE(std::find(ordinary.begin(), ordinary.end(), line), ordinary.end())
                    << "a line the baseline start logged otherwise: " << line;
            EXPECT_EQ(lines.size(), ordinary.size()) << log;
            EXPECT_EQ(OtherMaskedLines(log), "");
        }
    }
}

// An option the client does not know is refused on stderr by its size, a
// known one's refused value as the log would show it, and a refused address
// by its scheme alone: never the text that may be a token pasted where an
// option goes.
TEST_F(ClientWindowEndToEnd, RefusedOptionsAreNamedOnStderrWithoutTheirText)
{
    struct Case {
        const char* arg;
        const char* said;
        const char* secret;
    };
    const Case kCases[] = {
        {"--token\xC2\xA0ZQ45nbsp", "quorvella: unknown option (17 bytes) (see --help)", "ZQ45nbsp"},
        {"--ZQ46dash", "quorvella: unknown option (10 bytes) (see --help)", "ZQ46dash"},
        {"--log-level\xEF\xBC\x9DZQ47lvl", "quorvella: unknown option (21 bytes) (see --help)", "ZQ47lvl"},
        {"--log-level=ZQ48lvl", "(got '--log-level=****') (see --help)", "ZQ48lvl"},
        {"--front-end=ms-appx-web://ZQ49host/x.html", "(got a ms-appx-web: address) (see --help)", "ZQ49host"},
        {"--front-end=ms-appx-web://ZQ50host", "(got a ms-appx-web: address) (see --help)", "ZQ50host"},
        {"--front-end=MS-APPX-WEB://ZQ51host/x.html", "(got a ms-appx-web: address) (see --help)", "ZQ51host"},
        {"--front-end=ms-appx-web:////ZQ52host/x.html", "(got a ms-appx-web: address) (see --help)", "ZQ52host"},
        {"--front-end=ms-appx-web://host/ZQ53path.html?q=1", "(got a ms-appx-web: address) (see --help)",
         "ZQ53path"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arg);
        ClientProcess client;
        client.captureStderr = true;
        ASSERT_TRUE(client.Start("ms-appx-web:///testfront/index.html", {c.arg}));
        EXPECT_EQ(client.WaitForExit(), 2) << client.Missed();
        const std::string said = client.Stderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(ShowsSecret(said, c.secret)) << said;
        EXPECT_FALSE(LogShowsSecret(client.Log(), c.secret));
    }
}

// A front-end page that is not there fails its load, and the client falls
// back to its offline page (its dark blue background across the window), on
// the default browser and on Chromium's where it is installed.
TEST_F(ClientWindowEndToEnd, MissingFrontEndPageShowsTheOfflinePage)
{
    for (const Backend& c : kBackends) {
        SCOPED_TRACE(c.browser);
        if (LeftOut(c))
            continue;
        ClientProcess client;
        ASSERT_TRUE(client.Start("ms-appx-web:///testfront/missing.html", c.args));
        // A log line shows a local page by its path (URLForLog).
        EXPECT_TRUE(client.WaitForLog("' / 'ms-appx-web:///testfront/missing.html'")) << client.Missed();
        ASSERT_TRUE(client.WaitForLog("Navigation complete for webview ms-appx-web:///Assets/Resources/nointernet.html"))
            << client.Missed();
        EXPECT_EQ(client.Log().find("Can't even load the failure URL"), std::string::npos);

        // The page's background, at the corners and the middle's edge, once drawn.
        Screen screen;
        ASSERT_TRUE(screen.Open());
        const Rgb kBackground{0x20, 0x28, 0x38};
        const int kPoints[][2] = {{4, 4}, {kScreenWidth - 5, 4}, {4, kScreenHeight - 5},
                                  {kScreenWidth - 5, kScreenHeight - 5}, {40, kScreenHeight / 2}};
        std::string last;
        const bool shown = WaitUntil(
            [&] {
                if (!screen.Grab())
                    return false;
                for (const auto& point : kPoints) {
                    if (!screen.Near(point[0], point[1], kBackground, 2, &last))
                        return false;
                }
                return true;
            },
            kClientProgramMs, kGrabPollMs);
        EXPECT_TRUE(shown) << "the offline page's background was not on the screen" << Within(kClientProgramMs)
                           << ": " << last;

        // Shrunk to a quarter, the page is laid out again in the top-left
        // quarter; the texels beyond its edge still hold the larger page's
        // text, and none of it may show in its last column or row.
        screen.ResizeWindows(kScreenWidth / 2, kScreenHeight / 2);
        const bool edgeClean = WaitUntil(
            [&] {
                if (!screen.Grab())
                    return false;
                auto isBackground = [&](int x, int y) { return screen.Near(x, y, kBackground, 2, &last); };
                // The window has shrunk: beyond it lies the root, not the page.
                if (isBackground(kScreenWidth / 2 + 40, 40))
                    return false;
                for (int y = 0; y < kScreenHeight / 2; ++y)
                    if (!isBackground(kScreenWidth / 2 - 1, y))
                        return false;
                for (int x = 0; x < kScreenWidth / 2; ++x)
                    if (!isBackground(x, kScreenHeight / 2 - 1))
                        return false;
                return true;
            },
            kClientProgramMs, kGrabPollMs);
        EXPECT_TRUE(edgeClean) << "the shrunk page's edge was not clean" << Within(kClientProgramMs) << ": " << last;
        EXPECT_EQ(client.Stop(), 0);
    }
}

// The project's test streaming server as a child process on 127.0.0.2: a
// live picture that echoes the input and a tone.
class LocalServer {
public:
    explicit LocalServer(const std::string& folder) : m_out(folder + "/server.out") {}
    ~LocalServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            WaitForExitWithin(m_pid, kProcessExitMs, &status);
        }
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    bool Start()
    {
        const char* argv[] = {QV_STREAMSERVER_PATH, "--bind", "127.0.0.2", "--rtp", "--style", "0", "--version",
                              "4.0.4", "--players", "2", "--live", "--print-port", "--quiet", "--duration-ms",
                              "150000", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        return WaitUntil([&] { return sscanf(ReadFile(m_out).c_str(), "PORT %d", &m_port) == 1; }, kTestServerMs);
    }
    int Port() const { return m_port; }

private:
    std::string m_out;
    pid_t m_pid = 0;
    int m_port = 0;
};

size_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(size);
}

// Bytes [from, to) of a file that are not zero.
size_t NonZeroBytes(const std::string& path, size_t from, size_t to)
{
    const std::string bytes = ReadFile(path);
    size_t count = 0;
    for (size_t i = from; i < std::min(to, bytes.size()); ++i)
        count += bytes[i] != 0;
    return count;
}


// The test front end's two games in one client start, which under ASan costs
// more than all the checks on it: the page plays the test card, ends it when
// Escape pauses it, then plays the local server's game. The checks below take
// the run in their order; each one run alone first brings the run to where it
// starts.
class ClientWindowGames : public testing::Test {
protected:
    struct Run {
        XvfbServer xvfb;
        // Declared before the client, so that the client stops first.
        std::unique_ptr<LocalServer> server;
        ClientProcess client;
        std::string audio;
        std::string failed;  // why the run could not start
        size_t testcardFinished = std::string::npos;  // where the log says so
    };

    static void SetUpTestSuite()
    {
        if (!XvfbServer::Installed())
            return;
        run = new Run;
        std::string why;
        if (!run->xvfb.Start(kScreenWidth, kScreenHeight, &why)) {
            run->failed = why;
            return;
        }
        // The client's folder exists from its construction on, before Start.
        run->server = std::make_unique<LocalServer>(run->client.Folder());
        if (!run->server->Start()) {
            run->failed = "the test streaming server did not say its port" + Within(kTestServerMs);
            return;
        }
        run->audio = run->client.Folder() + "/audio.raw";
        if (!run->client.Start("ms-appx-web:///testfront/index.html?play=testcard,local",
                               {"-localServer=127.0.0.2:" + std::to_string(run->server->Port())},
                               {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + run->audio}))
            run->failed = "the client did not start";
    }
    static void TearDownTestSuite()
    {
        delete run;
        run = nullptr;
    }
    void SetUp() override
    {
        if (!XvfbServer::Installed())
            GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(run->failed, "");
    }
    // Ends the test card (Escape pauses it, the page ends it) where its own
    // check did not; false when it did not end.
    static bool TestCardFinished()
    {
        if (run->testcardFinished != std::string::npos)
            return true;
        if (run->client.WaitForLogFrom("UI : testfront received gameRunning", 0) == std::string::npos)
            return false;
        Screen screen;
        if (!screen.Open())
            return false;
        screen.Key("Escape");
        if (run->client.WaitForLogFrom("UI : testfront received gameFinished", 0) == std::string::npos)
            return false;
        run->testcardFinished = FinishedSentAt(run->client.Log());
        return run->testcardFinished != std::string::npos;
    }
    // Where the client sent the test card's "gameFinished". The page starts
    // its next game from its handler of that message, so its own log line of
    // it may come after the next game's first lines.
    static size_t FinishedSentAt(const std::string& log)
    {
        return log.find("Message to webview: '{\"type\": \"gameFinished\"");
    }
    // Pauses the local server's game where its own check did not; false when
    // it did not pause.
    static bool LocalGamePaused()
    {
        if (!TestCardFinished())
            return false;
        const size_t running =
            run->client.WaitForLogFrom("UI : testfront received gameRunning", run->testcardFinished);
        if (running == std::string::npos)
            return false;
        if (run->client.Log().find("UI : testfront received gamePaused", running) != std::string::npos)
            return true;
        Screen screen;
        if (!screen.Open())
            return false;
        screen.Key("Escape");
        return run->client.WaitForLogFrom("UI : testfront received gamePaused", running) != std::string::npos;
    }
    static Run* run;
};

ClientWindowGames::Run* ClientWindowGames::run = nullptr;

// The test card's picture in the window (read back at texel centres); Escape
// pauses the game, and the page, with a game after it, ends it and hears
// "gameFinished".
TEST_F(ClientWindowGames, TestCardPlaysInTheWindowAndEndsWithGameFinished)
{
    ClientProcess& client = run->client;
    ASSERT_EQ(run->testcardFinished, std::string::npos) << "the test card has already ended";
    const size_t running = client.WaitForLogFrom("UI : testfront received gameRunning", 0);
    ASSERT_NE(running, std::string::npos) << client.Missed();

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
                    mismatch = "texel " + std::to_string(u) + "," + std::to_string(v) + " at " + std::to_string(x) +
                               "," + std::to_string(y) + ": " + std::to_string(got.r) + " " +
                               std::to_string(got.g) + " " + std::to_string(got.b);
                    return false;
                }
            }
            return true;
        },
        kClientProgramMs, kGrabPollMs);
    EXPECT_TRUE(shown) << "the test card was not on the screen" << Within(kClientProgramMs) << ": " << mismatch
                       << "\n" << client.Log();

    // Escape pauses the game; the page ends it.
    screen.Key("Escape");
    EXPECT_NE(client.WaitForLogFrom("UI : testfront received gamePaused", running), std::string::npos)
        << client.Missed();
    ASSERT_NE(client.WaitForLogFrom("UI : testfront received gameFinished", running), std::string::npos)
        << client.Missed();
    run->testcardFinished = FinishedSentAt(client.Log());
    EXPECT_NE(run->testcardFinished, std::string::npos) << client.Log();
}

// The local server's game, which the page starts once the test card has
// finished: its picture in the window (the square at the centre, YUV
// 150/148/108 as BT.601 RGB, within 8), a key held through XTest echoed as the
// first bar along the bottom, and its tone in SDL's disk sound file while the
// game plays and silence once Escape has paused it.
TEST_F(ClientWindowGames, LocalServerPictureEchoesAKeyAndItsToneStopsWhenPaused)
{
    ClientProcess& client = run->client;
    const std::string& audio = run->audio;
    ASSERT_TRUE(TestCardFinished()) << client.Missed();
    const size_t from = run->testcardFinished;
    // The page may log the test card's "gamePaused" after the client sent
    // its "gameFinished" (a loaded page answers late): this game's pause is
    // looked for only after this game's start.
    const size_t running = client.WaitForLogFrom("UI : testfront received gameRunning", from);
    ASSERT_NE(running, std::string::npos) << client.Missed();

    Screen screen;
    ASSERT_TRUE(screen.Open());
    auto near = [](Rgb got, Rgb want) {
        return std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 && std::abs(got.b - want.b) <= 8;
    };
    // Where the stream's source pixel (sx, sy) lands on the screen: the
    // picture fills the height and is centred; its edges are where the black
    // around it ends on the grabbed screen's middle row (the stream has no
    // black), its size in source pixels the last texture size the log names
    // since the test card ended.
    int frameWidth = 0, frameHeight = 0;
    auto source = [&](double sx, double sy, int* x, int* y) {
        const std::string log = client.Log();
        const size_t at = log.rfind("Frame buffer size changed");
        const size_t open = at == std::string::npos || at < from ? std::string::npos : log.find('(', log.find(" to ", at));
        if (open == std::string::npos || sscanf(log.c_str() + open, "(%d x %d)", &frameWidth, &frameHeight) != 2 ||
            frameWidth <= 0 || frameHeight <= 0)
            return false;
        auto black = [&](int column) {
            const Rgb p = screen.At(column, kScreenHeight / 2);
            return p.r + p.g + p.b < 24;
        };
        int left = 0, right = kScreenWidth - 1;
        while (left < right && black(left))
            ++left;
        while (right > left && black(right))
            --right;
        if (right - left < 100)
            return false;
        *x = static_cast<int>(left + sx * (right + 1 - left) / frameWidth);
        *y = static_cast<int>(sy * kScreenHeight / frameHeight);
        return true;
    };

    std::string last;
    const bool square = WaitUntil(
        [&] {
            int x = 0, y = 0;
            if (!screen.Grab() || !source(0, 0, &x, &y))
                return false;
            source(frameWidth / 2.0, frameHeight / 2.0, &x, &y);
            const Rgb got = screen.At(x, y);
            last = std::to_string(got.r) + " " + std::to_string(got.g) + " " + std::to_string(got.b);
            return near(got, {124, 164, 196});
        },
        kClientProgramMs, kGrabPollMs);
    EXPECT_TRUE(square) << "the server's square was not at the centre" << Within(kClientProgramMs) << ": " << last;

    // The first bar: source x 0-15 of the bottom 12 rows, lit while a key is down.
    const Rgb bar{182, 223, 254};
    auto barShown = [&] {
        int x = 0, y = 0;
        if (!screen.Grab() || !source(8.5, frameHeight - 5.5, &x, &y))
            return false;
        const Rgb got = screen.At(x, y);
        last = std::to_string(got.r) + " " + std::to_string(got.g) + " " + std::to_string(got.b) + " at " +
               std::to_string(x) + "," + std::to_string(y);
        return near(got, bar);
    };
    EXPECT_FALSE(barShown()) << "a bar before any key";
    screen.KeyDown("a");
    EXPECT_TRUE(WaitUntil(barShown, kClientProgramMs, kGrabPollMs))
        << "the key's bar was not shown" << Within(kClientProgramMs) << ": " << last;
    screen.KeyUp("a");
    EXPECT_TRUE(WaitUntil([&] { return !barShown(); }, kClientProgramMs, kGrabPollMs))
        << "the key's bar stayed after its release" << Within(kClientProgramMs) << ": " << last;

    // The tone plays; Escape pauses the game, and after the sound already
    // queued has drained (half a second at 48 kHz stereo, four bytes a
    // sample at most) the file only grows by silence.
    // The file holds the test card's silence before it: the tone is counted
    // from where this game's sound began.
    constexpr size_t kSecond = 48000 * 2 * 4;
    const size_t begun = FileSize(audio);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(audio) > begun + kSecond / 2; }, kClientProgramMs))
        << "the game's sound did not reach half a second" << Within(kClientProgramMs);
    EXPECT_GT(NonZeroBytes(audio, begun, FileSize(audio)), 1000u);
    screen.KeyDown("Escape");
    screen.KeyUp("Escape");
    ASSERT_NE(client.WaitForLogFrom("UI : testfront received gamePaused", running), std::string::npos)
        << client.Missed();
    const size_t paused = FileSize(audio);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(audio) > paused + kSecond; }, kClientProgramMs))
        << "the paused game's sound did not reach a second" << Within(kClientProgramMs);
    const size_t end = FileSize(audio);
    EXPECT_EQ(NonZeroBytes(audio, paused + kSecond / 2, end), 0u) << "sound after the pause";
}

// The run ends on SIGTERM with status 0, and the whole of it (two games, one
// ended by the page, one paused and closed with the window) logs no warning
// we did not expect.
TEST_F(ClientWindowGames, EndsOnSigtermAndItsLogReadsClean)
{
    ClientProcess& client = run->client;
    ASSERT_TRUE(LocalGamePaused()) << client.Missed();
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(UnexpectedWarnings(client.Log()), "") << client.Log();
}

// A display that cannot be opened ends the start with status 1 and one line
// on stderr naming the display, whatever the log's settings (here the log
// file keeps nothing below errors). The screen that does not exist is one of
// this test's live server. A remote name is looked up by Xlib; where DNS does
// not answer that can take the resolver's time-out, hence the bound.
// A second start of the same user, on any display or none, says on stderr
// what became of it: the running client took it (0), the lock's holder did
// not answer (1), or the running client was stopped past the answer's wait
// and may still take it when it runs again (1).
TEST_F(ClientWindowEndToEnd, DisplayThatCannotOpenSaysWhyOnStderr)
{
    enum class Holder { Nobody, RunningClient, SilentLock, StoppedClient };
    struct Case {
        std::string display;
        const char* said;  // on stderr
        int status;
        Holder holder = Holder::Nobody;
    };
    const char* const kTaken = "quorvella: another instance of the client is running for this user: it took this start";
    const char* const kNoAnswer = "quorvella: another instance of the client holds the lock for this user but did not "
                                  "answer";
    const char* const kMayStillTake = "quorvella: another instance of the client holds the lock for this user but did "
                                      "not answer within 2 s: it was handed this start and may still take it";
    const Case kCases[] = {
        {"localhost:10.0", "quorvella: cannot open display 'localhost:10.0'", 1},
        {"otherhost:0", "quorvella: cannot open display 'otherhost:0'", 1},
        {"unix:57", "quorvella: No display: nothing answers on DISPLAY unix:57", 1},
        {"garbage", "quorvella: cannot open display 'garbage'", 1},
        {xvfb.display() + ".5", "quorvella: cannot open display '", 1},
        {"", "quorvella: No display (DISPLAY is not set)", 1},
        {xvfb.display(), kTaken, 0, Holder::RunningClient},
        {"", kTaken, 0, Holder::RunningClient},
        {"", kNoAnswer, 1, Holder::SilentLock},
        {"", kMayStillTake, 1, Holder::StoppedClient},
    };
    // The running client the second starts find, started once.
    std::unique_ptr<ClientProcess> first;
    size_t logBefore = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.display + (c.holder == Holder::Nobody ? "" : ", second start"));
        ClientProcess client;
        std::vector<std::string> env = {"DISPLAY=" + c.display};
        int lock = -1;
        if (c.holder == Holder::RunningClient || c.holder == Holder::StoppedClient) {
            if (!first) {
                first = std::make_unique<ClientProcess>();
                ASSERT_TRUE(first->Start("ms-appx-web:///testfront/index.html"));
                ASSERT_TRUE(first->WaitForLog("UI : testfront received init")) << first->Missed();
            }
            env.push_back("XDG_RUNTIME_DIR=" + first->Folder() + "/run");
            if (c.holder == Holder::StoppedClient) {
                logBefore = first->Log().size();
                ASSERT_EQ(kill(first->Pid(), SIGSTOP), 0);
            }
        } else if (c.holder == Holder::SilentLock) {
            // The lock held, with no client listening beside it.
            const std::string folder = client.Folder() + "/silent";
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(mkdir((folder + "/quorvella").c_str(), 0700), 0);
            lock = open((folder + "/quorvella/" + SingleInstance::kName + ".lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
            env.push_back("XDG_RUNTIME_DIR=" + folder);
        }
        client.captureStderr = true;
        ASSERT_TRUE(client.Start("ms-appx-web:///testfront/index.html", {"--log-level=9"}, env));
        EXPECT_EQ(client.WaitForExit(), c.status) << client.Missed();
        const std::string said = client.Stderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.display == xvfb.display() + ".5") {
            EXPECT_NE(said.find(c.display), std::string::npos) << said;
        }
        if (lock >= 0)
            close(lock);
        if (c.holder == Holder::StoppedClient) {
            ASSERT_EQ(kill(first->Pid(), SIGCONT), 0);
            // Running again, it takes the start it was handed.
            EXPECT_NE(first->WaitForLogFrom("Second start: taken", logBefore), std::string::npos) << first->Missed();
        }
    }
    if (first) {
        // The client's own options of the second starts never reached the page.
        EXPECT_EQ(first->Log().find("deeplinkNavigation"), std::string::npos) << first->Log();
        EXPECT_TRUE(first->Running()) << first->Log();
        EXPECT_EQ(first->Stop(), 0);
    }
}

// A front end that takes the connection and never answers (a listening
// socket nobody accepts on): WebKit neither commits nor fails the load, so
// the backend says it is waiting, gives the load up at its bound as timed
// out, and the client shows its offline page rather than nothing.
TEST_F(ClientWindowEndToEnd, FrontEndThatNeverAnswersFallsBackToTheOfflinePage)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string frontEnd = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    ClientProcess client;
    ASSERT_TRUE(client.Start(frontEnd, {"--log-level=1"}));
    EXPECT_TRUE(client.WaitForLog("Still waiting for WebKit to load " + frontEnd)) << client.Missed();
    // Past the load's bound (20 s), then the client's step.
    EXPECT_TRUE(client.WaitForLog("Gave up waiting for WebKit to load " + frontEnd, 20000 + kClientProgramMs))
        << client.Missed();
    EXPECT_TRUE(client.WaitForLog("Navigation complete for webview ms-appx-web:///Assets/Resources/nointernet.html")) << client.Missed();
    close(listener);
}

// A display that takes the connection and never answers (a listening socket
// nobody accepts on, where an X server of that number would listen): the
// browser's GTK start says it is still waiting, gives up at its bound, the
// display does not answer the client's own probe either, and the client ends
// with status 1 and one line on stderr instead of opening a window that would
// wait for ever.
TEST_F(ClientWindowEndToEnd, DisplayThatNeverAnswersEndsTheStartWithALine)
{
    int listener = -1;
    int number = 0;
    for (number = 600; number < 700 && listener < 0; ++number) {
        // The abstract name Xlib tries first for ":N".
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
            listen(fd, 8) == 0) {
            listener = fd;
            break;
        }
        close(fd);
    }
    ASSERT_GE(listener, 0) << "no free display number in 600-699";
    const std::string display = ":" + std::to_string(number);

    ClientProcess client;
    client.captureStderr = true;
    ASSERT_TRUE(client.Start("ms-appx-web:///testfront/index.html", {"--log-level=1"}, {"DISPLAY=" + display}));
    // Past the start's bound (20 s), then the client's step.
    EXPECT_EQ(client.WaitForExit(20000 + kClientProgramMs), 1) << client.Missed();
    EXPECT_NE(client.Stderr().find("quorvella: the display " + display + " did not answer WebKitGTK's start"),
              std::string::npos)
        << client.Stderr();
    const std::string log = client.Log();
    EXPECT_NE(log.find("Still waiting for WebKitGTK's GTK thread to start (gtk_init_check on display " + display),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Gave up waiting for WebKitGTK's GTK thread to start"), std::string::npos) << log;
    close(listener);
}

// A display whose first client is slow to be served: a socket where an X
// server of a free number would listen, relaying each connection to the
// test's own server. The first connection (the client's first, GTK's start)
// is served up to its first InternAtom, past the connection's setup and
// Xlib's own opening of the display, and then waits for Release: GTK's
// start stays in gtk_init_check, as on a machine too busy to serve it in
// time, while the window, the client's probe and WebKit's connections are
// served at once. (Held inside Xlib's opening of the display instead, it
// would hold the window's too: Xlib opens one display at a time.)
class HeldFirstDisplay {
public:
    HeldFirstDisplay() = default;
    ~HeldFirstDisplay() { Stop(); }
    HeldFirstDisplay(const HeldFirstDisplay&) = delete;
    HeldFirstDisplay& operator=(const HeldFirstDisplay&) = delete;

    // target: the server answering for it (":N").
    bool Start(const std::string& target, std::string* why)
    {
        m_target = "/tmp/.X11-unix/X" + target.substr(target.find(':') + 1);
        // Both of a server's sockets: the abstract one, and the file the
        // browser's sandbox (a network of its own) reaches the display by.
        for (int number = 600; number < 700 && m_listeners[0] < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            int fds[2] = {socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
            if (fds[0] >= 0 && fds[1] >= 0 && Bind(fds[0], path, 1) && listen(fds[0], 16) == 0 &&
                Bind(fds[1], path, 0)) {
                m_path = path;
                if (listen(fds[1], 16) == 0) {
                    m_listeners[0] = fds[0];
                    m_listeners[1] = fds[1];
                    m_display = ":" + std::to_string(number);
                    break;
                }
                unlink(path.c_str());
                m_path.clear();
            }
            for (const int fd : fds)
                if (fd >= 0)
                    close(fd);
        }
        if (m_listeners[0] < 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
            *why = "no free display number in 600-699, or no pipe";
            return false;
        }
        m_acceptor = std::thread([this] { Accept(); });
        return true;
    }
    const std::string& display() const { return m_display; }
    // Whether the first client's requests have reached the hold.
    bool Holding()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_holding;
    }
    // The first client's requests go on to the server from now on.
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void Stop()
    {
        if (m_acceptor.joinable()) {
            (void)!write(m_wake[1], "x", 1);
            m_acceptor.join();
        }
        std::vector<std::thread> relays;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
            for (const int fd : m_fds)
                shutdown(fd, SHUT_RDWR);
            relays.swap(m_relays);
        }
        for (std::thread& relay : relays)
            relay.join();
        for (const int fd : m_fds)
            close(fd);
        m_fds.clear();
        for (int* fd : {&m_listeners[0], &m_listeners[1], &m_wake[0], &m_wake[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        if (!m_path.empty())
            unlink(m_path.c_str());
        m_path.clear();
    }

private:
    static constexpr unsigned char kInternAtom = 16;

    // offset 1: the abstract name, which Xlib tries first for ":N"; 0: the file.
    static bool Bind(int fd, const std::string& path, size_t offset)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        return bind(fd, reinterpret_cast<const sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                           (offset ? 0 : 1))) == 0;
    }
    // The server's abstract socket, else its file.
    static int ConnectTo(const std::string& path)
    {
        for (const size_t offset : {1, 0}) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + offset, path.data(), path.size());
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                               (offset ? 0 : 1))) == 0)
                return fd;
            close(fd);
        }
        return -1;
    }
    static bool SendAll(int to, const char* data, size_t size)
    {
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = send(to, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    void Accept()
    {
        bool first = true;
        for (;;) {
            pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listeners[0], POLLIN, 0}, {m_listeners[1], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            const int listener = (fds[1].revents & POLLIN) ? m_listeners[0] : (fds[2].revents & POLLIN) ? m_listeners[1] : -1;
            if (listener < 0)
                continue;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_fds.push_back(client);
            const int server = ConnectTo(m_target);
            if (server < 0) {
                shutdown(client, SHUT_RDWR);
                continue;
            }
            m_fds.push_back(server);
            const bool hold = first;
            first = false;
            m_relays.emplace_back([this, client, server, hold] {
                if (hold)
                    PumpUntilInternAtom(client, server);
                Pump(client, server);
            });
            m_relays.emplace_back([client, server] { Pump(server, client); });
        }
    }
    // One direction of a connection, until either side ends it.
    static void Pump(int from, int to)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got <= 0 || !SendAll(to, buffer, static_cast<size_t>(got)))
                break;
        }
        shutdown(to, SHUT_WR);
    }
    // The client's side of the first connection: its setup and requests go
    // on one by one until its first InternAtom, which waits (with all after
    // it) for Release; then the rest.
    void PumpUntilInternAtom(int from, int to)
    {
        std::string pending;
        bool setupSent = false;
        // A CARD16 of the client's byte order (its setup's first byte).
        const auto number16 = [&](size_t at) {
            const unsigned first = static_cast<unsigned char>(pending[at]);
            const unsigned second = static_cast<unsigned char>(pending[at + 1]);
            return static_cast<size_t>(m_bigEndian ? (first << 8 | second) : (second << 8 | first));
        };
        char buffer[16384];
        for (;;) {
            // Forward what is whole, up to an InternAtom.
            for (;;) {
                if (!setupSent) {
                    if (pending.size() < 12)
                        break;
                    m_bigEndian = pending[0] == 'B';
                    const auto pad = [](size_t n) { return (n + 3) & ~size_t(3); };
                    const size_t setup = 12 + pad(number16(6)) + pad(number16(8));
                    if (pending.size() < setup)
                        break;
                    if (!SendAll(to, pending.data(), setup))
                        return;
                    pending.erase(0, setup);
                    setupSent = true;
                    continue;
                }
                if (pending.size() < 4)
                    break;
                if (static_cast<unsigned char>(pending[0]) == kInternAtom) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_holding = true;
                    m_changed.wait(lock, [this] { return m_released || m_stopping; });
                    if (m_stopping)
                        return;
                    lock.unlock();
                    SendAll(to, pending.data(), pending.size());
                    return;
                }
                size_t size = static_cast<size_t>(number16(2)) * 4;
                if (size == 0) {   // BIG-REQUESTS: the length follows
                    if (pending.size() < 8)
                        break;
                    const unsigned char* b = reinterpret_cast<const unsigned char*>(pending.data()) + 4;
                    size = static_cast<size_t>(m_bigEndian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                                               uint32_t(b[2]) << 8 | b[3])
                                                            : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 |
                                                               uint32_t(b[1]) << 8 | b[0])) *
                           4;
                }
                if (size < 4) {   // no request of X's: the rest goes on as it is
                    SendAll(to, pending.data(), pending.size());
                    return;
                }
                if (pending.size() < size)
                    break;
                if (!SendAll(to, pending.data(), size))
                    return;
                pending.erase(0, size);
            }
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(got));
        }
    }

    std::string m_target;
    std::string m_display;
    std::string m_path;   // the socket's file, removed by Stop
    int m_listeners[2] = {-1, -1};
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;
    bool m_bigEndian = false;           // the first connection's pump only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_fds;             // guarded by m_mutex: closed by Stop once every relay has ended
    std::vector<std::thread> m_relays;  // guarded by m_mutex
    bool m_holding = false;             // guarded by m_mutex
    bool m_released = false;            // guarded by m_mutex
    bool m_stopping = false;            // guarded by m_mutex
};

// The client's own browser message at scale 1 in a 1280 x 720 window, at
// points clear of its words: the page's colour around it, its panel, the
// Try again and Quit buttons. True when the last grab shows all of them.
bool BrowserMessageShown(const Screen& screen, std::string* why)
{
    struct Point {
        int x, y;
        Rgb want;
    };
    const Point kPoints[] = {
        {50, 50, {0x11, 0x26, 0x45}},   // around the panel
        {200, 360, {26, 46, 82}},       // the panel, left of its words
        {330, 530, {51, 115, 217}},     // Try again, left of its label
        {670, 530, {77, 84, 102}},      // Quit, left of its label
    };
    for (const Point& p : kPoints)
        if (!screen.Near(p.x, p.y, p.want, 2, why))
            return false;
    return true;
}

// GTK's start passes its bound on a display that answers (only GTK's own
// connection waits): the window opens with the client's own message instead
// of the client ending. Try again while GTK is still in its start asks once
// and shows the message again at once. Then either the start finishes and
// Try again starts the browser on it (the front end shows; one GTK start in
// all), or the user quits while it is still starting and the client ends at
// once without that thread, saying so.
TEST_F(ClientWindowEndToEnd, BrowserSlowToStartLeavesTheWindowWithTheClientsWordsAndTryAgainStartsIt)
{
    for (const bool startFinishes : {true, false}) {
        SCOPED_TRACE(startFinishes ? "the start finishes" : "Quit while it is still starting");
        HeldFirstDisplay held;
        std::string why;
        ASSERT_TRUE(held.Start(xvfb.display(), &why)) << why;
        ClientProcess client;
        ASSERT_TRUE(
            client.Start("ms-appx-web:///testfront/index.html", {"--log-level=1"}, {"DISPLAY=" + held.display()}));
        // Past the start's bound (20 s), then the client's step.
        ASSERT_TRUE(client.WaitForLog("Gave up waiting for WebKitGTK's GTK thread to start", 20000 + kClientProgramMs))
            << client.Missed();
        EXPECT_TRUE(held.Holding()) << "GTK's start was not held past Xlib's opening of the display";
        ASSERT_TRUE(client.WaitForLog("Browser cannot show any page: Code: 'BR4'")) << client.Missed();
        Screen screen;
        ASSERT_TRUE(screen.Open());
        std::string last;
        auto waitForMessage = [&](bool shown) {
            return WaitUntil([&] { return screen.Grab() && BrowserMessageShown(screen, &last) == shown; },
                             kClientProgramMs, kGrabPollMs);
        };
        ASSERT_TRUE(waitForMessage(true)) << "the client's message was not on the screen" << Within(kClientProgramMs)
                                          << ": " << last << "\n" << client.Log();

        // Try again while GTK is still in its start: refused at once, and the
        // words come back; the frame loop goes on and no second start begins.
        size_t from = client.Log().size();
        screen.Key("Return");
        from = client.WaitForLogFrom("Browser failure message: Try again", from);
        ASSERT_NE(from, std::string::npos) << client.Missed();
        from = client.WaitForLogFrom("Browser not started: WebKitGTK's GTK thread is still in its start", from);
        ASSERT_NE(from, std::string::npos) << client.Missed();
        ASSERT_NE(client.WaitForLogFrom("Browser cannot show any page: Code: 'BR4'", from), std::string::npos)
            << client.Missed();
        EXPECT_TRUE(waitForMessage(true)) << "the client's message did not come back" << Within(kClientProgramMs)
                                          << ": " << last;

        if (!startFinishes) {
            // The thread cannot be joined while it is in its start: the end
            // does not wait for it.
            screen.Key("Escape");
            EXPECT_EQ(client.WaitForExit(), 0) << client.Missed();
            EXPECT_NE(client.Log().find("Exit: the browser's GTK thread is still in its start; ending without it"),
                      std::string::npos)
                << client.Log();
            continue;
        }
        // GTK's start finishes: its thread goes on, and Try again starts the
        // browser on it.
        held.Release();
        ASSERT_TRUE(client.WaitForLog("WebKitGTK's GTK start finished after it was given up")) << client.Missed();
        screen.Key("Return");
        ASSERT_TRUE(client.WaitForLog("Navigation complete for webview ms-appx-web:///testfront/index.html"))
            << client.Missed();
        EXPECT_TRUE(waitForMessage(false)) << "the client's message stayed on the screen" << Within(kClientProgramMs);
        const std::string log = client.Log();
        const std::string start = "Still waiting for WebKitGTK's GTK thread to start";
        const size_t first = log.find(start);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(start, first + 1), std::string::npos) << "a second GTK start:\n" << log;
        EXPECT_EQ(client.Stop(), 0) << client.Missed();
    }
}

// SIGTERM at each stage of the start: while the browser starts, while the
// scene and the controllers start (SDL once swallowed it there and the client
// ran on), while the page loads, and once the page answered. Each time the
// client goes through its shutdown and exits 0 within the stop's bound. One
// test a stage: on a loaded machine a start and its exit take up to a minute
// each, and each stage gets the watchdog's whole time.
class ClientWindowSigterm : public ClientWindowEndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(ClientWindowSigterm, EndsCleanlyOnSigtermAtThisStageOfTheStart)
{
    ClientProcess client;
    ASSERT_TRUE(client.Start("ms-appx-web:///testfront/index.html"));
    ASSERT_TRUE(client.WaitForLog(GetParam())) << client.Missed();
    EXPECT_EQ(client.Stop(), 0) << client.Missed();
}

std::string StageName(const testing::TestParamInfo<const char*>& info)
{
    const char* const kNames[] = {"BrowserStarting", "SceneStarting", "PageLoading", "PageAnswered"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Stages, ClientWindowSigterm,
                         testing::Values("Startup params set", "Keyboard input setup", "Showing web view",
                                         "UI : testfront received init"),
                         StageName);

}  // namespace
