// qv_player: the client without its window. Plays one session from a session
// URL: connects to the server the URL names (or runs the internal test card),
// takes the frames as the scene would, plays the sound, feeds game pads (SDL)
// and the terminal's keys as input, prints the session's statistics JSON
// once a second and its error code at the end.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/log/CGLogDropSummary.h"
#include "core/log/CGLogFile.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_time.h"
#include "input/KeyStateSource.h"
#include "input/OSAKeyboard.h"
#include "input/ControllerPump.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "session/client/CCGEngineClient.h"
#include "session/facade/NativeAC.h"
#include "session/facade/TestInputSequence.h"

using QuorvellaConnection::NativeAC;
using QuorvellaConnection::SessionFrameInfo;
using QuorvellaConnection::TestInputSequence;

namespace {

constexpr const char* kVersion = "2.1.2986.0";
// The scene asks for frames in format 6 (RGBA), once per displayed frame.
constexpr int kFrameFormat = 6;
constexpr int kFramesPerSecond = 60;
// The frame stages the scene reports: FRAME_SET_TO_TEXTURE to GL_BUFFER_SWAP.
constexpr uint32_t kStageSetToTexture = 7;
constexpr uint32_t kStageBufferSwap = 10;
// A terminal sends no key-up: a key counts as held this long after its character.
constexpr uint64_t kKeyHoldMs = 120;
// The client's own time-out: after the session object gives up on frames (N14).
constexpr const char16_t* kTimeoutCode = u"TO1";

// Set by the signal handler and polled once per pass of the main loop. The handler does nothing
// else, so an interrupted session still leaves through the normal end of main: result printed,
// terminal restored, threads stopped.
std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop.store(true);
}

// The text repeats defaults and limits that main holds as variables (1000, 15000, 100), so change
// both together. It is a printf format with one %s for the program name; a literal percent sign
// added here must be doubled.
void PrintHelp(const char* program)
{
    std::printf(
        "usage: %s [options] URL\n"
        "Plays one streaming session without a window: connects to the server the\n"
        "session URL names, takes its frames, plays its sound, sends pad and keyboard\n"
        "input, prints the session's statistics JSON once a second and its error code\n"
        "at the end.\n"
        "\n"
        "URL: quorvella://play?server=A.B.C.D&port=N[&key=value...]\n"
        "  keys: server, port (required); gameId, sessionId, userId, requestId;\n"
        "  novideo=1, noaudio=1 (no video or audio target). A URL beginning with\n"
        "  noServer (or quorvella://noServer) runs the internal test card instead;\n"
        "  frameRate=N sets its rate.\n"
        "\n"
        "  --seconds N          end the session after N seconds (default 0: play until\n"
        "                       the session ends or the program is interrupted)\n"
        "  --stats-interval MS  print the statistics JSON every MS ms (1000; 0: never)\n"
        "  --input-map TEXT     the input-mapping text of the session (default: none,\n"
        "                       the game's defaults)\n"
        "  --script             drive player 0 with the scripted test input sequence\n"
        "                       (joystick loop and fire) instead of waiting for a player\n"
        "  --volume N           sound volume 0-100 (100)\n"
        "  --mute               play no sound\n"
        "  --timeout-ms MS      end with TO1 when the session is not ready to start\n"
        "                       within MS ms (default 15000)\n"
        "  --verbose            log state changes and more (default: warnings and above)\n"
        "  --log-file FILE      also append the log lines from state changes up to FILE\n"
        "  --help               this text\n"
        "\n"
        "Input: game pads through SDL2 (player 0 and up); letters and digits typed in\n"
        "the terminal are keys of player 0.\n"
        "Sound: through SDL2; without a sound device the session plays on silently\n"
        "(SDL_AUDIODRIVER=dummy skips looking for one).\n"
        "Output: one line \"STATS <json>\" per interval, then \"RESULT <code>\" (\"OK\"\n"
        "when the session ended without an error) and \"FRAMES <n>\".\n"
        "Exit status: 0 when the session ran without an error, 1 when it ended with\n"
        "one (the code is printed), 2 for a usage error.\n",
        program);
}

// Accepts only a whole decimal number within low and high. "12x" stops at the x and "" consumes
// nothing, so both fail, as does the null passed when an option is the last argument. A number too
// big for long comes back as the largest long, which is above the upper limits used here. On
// failure *out keeps its old value.
bool ParseNumber(const char* text, long low, long high, long* out)
{
    if (!text)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || end == text || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// Writes to stderr, which keeps log lines apart from the STATS, RESULT and FRAMES lines on stdout.
// The destructor unregisters the object, so the early return after a failed log file leaves no
// pointer to it behind.
class ConsoleLog final : public CGLogDestination {
public:
    explicit ConsoleLog(int level) : CGLogDestination(level, level, 1) {}
    ~ConsoleLog() override { CGLogRemoveDestination(this); }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        for (const CGLogLineRecord& line : batch)
            std::fprintf(stderr, "%s\n", line.text.c_str());
        batch.clear();
    }
    void AddDebugDetails() override {}
};

// The terminal's keys as the platform's key state: a letter or digit is
// "down" for a moment after it is typed. The player owns the focus.
class TerminalKeys final : public KeyStateSource {
public:
    TerminalKeys()
    {
        // With stdin from a pipe or a file, nothing is changed or read, and every key stays up.
        m_tty = isatty(STDIN_FILENO) != 0;
        if (!m_tty)
            return;
        tcgetattr(STDIN_FILENO, &m_saved);
        termios raw = m_saved;
        // Without ICANON characters arrive before Enter is pressed; without ECHO typed keys do not
        // mix with the output. ISIG stays as it was, so Ctrl-C can still raise SIGINT.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // Zero for both makes read return at once, with 0 bytes when nothing was typed. Otherwise
        // Read would hold up the main loop until a key came.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // The shell would otherwise keep a terminal without echo. This runs only if main returns
    // normally, so nothing after the object's construction may call exit.
    ~TerminalKeys() override
    {
        if (m_tty)
            tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    bool IsAppFocused() override { return true; }
    // Each entry holds the time at which its key goes up: a key typed at 1000 ms is down through
    // 1119 and up from 1120. Typing it again moves the time on, and a key never typed has 0 and is
    // up.
    bool IsVirtualKeyDown(uint8_t virtualKey) override
    {
        return osa_get_monotonic_ms() < m_downUntil[virtualKey].load();
    }
    // Main thread: reads what was typed since the last call.
    void Read()
    {
        if (!m_tty)
            return;
        char buffer[64];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
        // A failed read gives -1 and the loop does not run. More than 64 waiting characters are
        // left for the next pass.
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            // Windows virtual keys of letters and digits are their upper-case characters.
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                m_downUntil[static_cast<uint8_t>(c)].store(osa_get_monotonic_ms() + kKeyHoldMs);
        }
    }

private:
    bool m_tty = false;
    termios m_saved{};
    // Has 256 entries so that any uint8_t key code is a valid index. The entries are atomic so
    // that another thread can ask for a key while Read stores one.
    std::array<std::atomic<uint64_t>, 256> m_downUntil{};
};

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 0;
    long statsIntervalMs = 1000;
    long volume = 100;
    long readyTimeoutMs = 15000;
    bool mute = false;
    bool script = false;
    int level = CGLOG_WARNING;
    std::string url;
    std::string inputMap;
    std::string logFile;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Reads the option's value and steps over it, so the loop does not take the number for a
        // URL. A bad value ends the program with status 2; exit is harmless to the terminal here
        // because TerminalKeys is not built yet.
        auto number = [&](long low, long high, long* out) {
            if (!ParseNumber(value, low, high, out)) {
                std::fprintf(stderr, "%s: %s needs a number %ld-%ld\n", argv[0], option.c_str(), low, high);
                std::exit(2);
            }
            ++i;
        };
        if (option == "--help" || option == "-h") {
            PrintHelp(argv[0]);
            return 0;
        } else if (option == "--seconds") {
            number(0, 86400, &seconds);
        } else if (option == "--stats-interval") {
            number(0, 3600000, &statsIntervalMs);
        } else if (option == "--volume") {
            number(0, 100, &volume);
        } else if (option == "--timeout-ms") {
            number(1, 3600000, &readyTimeoutMs);
        } else if (option == "--input-map") {
            if (!value) {
                std::fprintf(stderr, "%s: --input-map needs a text\n", argv[0]);
                return 2;
            }
            inputMap = value;
            ++i;
        } else if (option == "--script") {
            script = true;
        } else if (option == "--mute") {
            mute = true;
        } else if (option == "--verbose") {
            level = CGLOG_IMPORTANT;
        } else if (option == "--log-file") {
            if (!value || !*value) {
                std::fprintf(stderr, "%s: --log-file needs a file name\n", argv[0]);
                return 2;
            }
            logFile = value;
            ++i;
        } else if (!option.empty() && option[0] == '-') {
            // Must come after all the known options: whatever still begins with a dash is refused
            // here instead of being taken for the URL.
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], option.c_str());
            return 2;
        } else if (url.empty()) {
            url = option;
        } else {
            std::fprintf(stderr, "%s: one session URL only (see --help)\n", argv[0]);
            return 2;
        }
    }
    if (url.empty()) {
        std::fprintf(stderr, "%s: no session URL (see --help)\n", argv[0]);
        return 2;
    }

    ConsoleLog console(level);
    CGLogAddDestination(&console);
    std::unique_ptr<CGLogFile> fileLog;
    if (!logFile.empty()) {
        fileLog = CGLogFile::Open(logFile, CGLOG_IMPORTANT);
        if (!fileLog) {
            std::fprintf(stderr, "%s: cannot write the log file %s\n", argv[0], logFile.c_str());
            return 2;
        }
    }
    CGLog(CGLOG_V_IMPORTANT, "Quorvella %s: headless player", kVersion);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    OSAKeyboard::Initialise();
    TerminalKeys keys;
    // The source is a pointer to a local object, so it is taken back before main returns.
    SetKeyStateSource(&keys);
    SDLController pads(nullptr, [] { return true; });
    PlatformController controllers;
    controllers.AddSource(&pads);
    // The only thread that updates the pads; the session's polling thread
    // hears their changes from it.
    ControllerPump pump(controllers);
    pump.Start();

    std::u16string code;
    uint32_t frames = 0;
    {
        // The session is given a pointer to the controllers. The enclosing block destroys it
        // before the pump is stopped and the listener cleared below.
        auto session = std::make_unique<NativeAC>(UTF8ToWide(url), UTF8ToWide(inputMap), 0, &controllers, 60.0f,
                                                  nullptr);
        // A session that fails in its constructor skips the loop but still prints its RESULT line,
        // followed by FRAMES 0 and exit status 1.
        if (session->HasError()) {
            code = session->GetErrorCode();
            std::printf("RESULT %s %s\n", WideToUTF8(code).c_str(), WideToUTF8(session->GetErrorMessage()).c_str());
        } else {
            // At 100 no call is made and the session keeps the volume it starts with.
            if (volume != 100)
                session->SetVolume(static_cast<int>(volume));
            if (mute)
                session->Mute();
            session->ClearInputHold();
            std::unique_ptr<TestInputSequence> sequence;
            const uint64_t start = osa_get_monotonic_ms();
            uint64_t nextStats = start + static_cast<uint64_t>(statsIntervalMs);
            bool ready = false;
            std::vector<uint8_t> pixels;
            // This value means no frame, both here and in the session's answer, so a first frame
            // numbered 0 still counts as new.
            uint32_t lastFrame = 0xFFFFFFFFu;
            // Integer division gives 16666 microseconds a pass.
            const auto period = std::chrono::microseconds(1000000 / kFramesPerSecond);
            auto next = std::chrono::steady_clock::now();
            while (!g_stop.load()) {
                const uint64_t now = osa_get_monotonic_ms();
                // With --seconds 0 there is no limit; with 5 the loop ends on the first pass at or
                // after 5000 ms.
                if (seconds > 0 && now - start >= static_cast<uint64_t>(seconds) * 1000)
                    break;
                keys.Read();
                bool planar = false;
                const SessionFrameInfo info = session->WaitForVideoFrame(&pixels, &planar, kFrameFormat);
                // The same frame can come back on several passes; only a change of number is
                // counted and reported.
                if (info.frameNumber != lastFrame && info.frameNumber != 0xFFFFFFFFu) {
                    lastFrame = info.frameNumber;
                    // The placeholder shown while connecting is no frame of the stream.
                    if (session->IsCurrentFrameDelivered())
                        ++frames;
                    // What the scene reports of a frame it shows: texture, draw,
                    // pre-swap and swap, here all at once.
                    const uint32_t shown = session->StageClockMs();
                    // Both ends are included, so each new frame gets four reports, stages 7, 8, 9
                    // and 10, all with the same time.
                    for (uint32_t stage = kStageSetToTexture; stage <= kStageBufferSwap; ++stage)
                        session->ReportFrameStage(info.frameNumber, stage, shown);
                }
                if (session->CheckConnectionClosed() || session->HasError())
                    break;
                // Frames without a sound device to start still make a session.
                if (!ready && (session->IsReadyToStart() || frames > 0)) {
                    // Stays set for the rest of the session, so the start time-out below can no
                    // longer strike.
                    ready = true;
                    CGLog(CGLOG_V_IMPORTANT, "Session ready after %u ms",
                          static_cast<unsigned>(osa_get_monotonic_ms() - start));
                    // Created only now, so the script's time starts when the session is ready and
                    // not while it is still connecting.
                    if (script)
                        sequence = std::make_unique<TestInputSequence>(static_cast<uint32_t>(now), session.get());
                }
                // Tested after readiness, so a session that becomes ready on the very pass that
                // exceeds the limit still plays.
                if (!ready && now - start > static_cast<uint64_t>(readyTimeoutMs)) {
                    // Stored in the session so that the common code after the loop reports it like
                    // any other error.
                    session->SetConnectionError(kTimeoutCode, u"The session did not become ready in time");
                    break;
                }
                if (sequence)
                    sequence->Update(static_cast<uint32_t>(now));
                // No frame loop here flushes the drop summaries: a flood of a
                // server's bad packets, or failing posts, that stopped is
                // counted now, not when the next one comes.
                CGLogDropSummary::FlushAllDue();
                if (statsIntervalMs > 0 && now >= nextStats) {
                    std::printf("STATS %s\n", WideToUTF8(session->GetStatsJSON()).c_str());
                    // Output to a pipe is buffered; without the flush a reading program would get
                    // the lines late and in bursts.
                    std::fflush(stdout);
                    // Counted from now and not from the missed time, so a delay causes no run of
                    // catch-up lines: due at 5000 but printed at 5010, the next is due at 6010.
                    nextStats = now + static_cast<uint64_t>(statsIntervalMs);
                }
                // The schedule is absolute, so the work of a pass shortens its sleep: after 10 ms
                // of work about 6.7 ms remain.
                next += period;
                std::this_thread::sleep_until(next);
                // A short lag is made up by passes that do not sleep. Beyond 500 ms the schedule
                // restarts from now, since catching up would run dozens of passes back to back.
                if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(500))
                    next = std::chrono::steady_clock::now();
            }
            // Stopping by a signal or by --seconds sets no code itself, so it counts as OK unless
            // the session has an error.
            code = session->GetErrorCode();
            if (code.empty())
                std::printf("RESULT OK\n");
            else
                std::printf("RESULT %s %s\n", WideToUTF8(code).c_str(),
                            WideToUTF8(session->GetErrorMessage()).c_str());
            // The script holds a plain pointer to the session, so it goes while the session still
            // exists.
            sequence.reset();
        }
    }
    std::printf("FRAMES %u\n", frames);
    std::fflush(stdout);
    // Stopped first, so the pump's thread no longer updates the controllers while the listener,
    // the key source and the keyboard are taken down.
    pump.Stop();
    controllers.SetListener(nullptr);
    SetKeyStateSource(nullptr);
    OSAKeyboard::Release();
    CGLogRemoveDestination(&console);
    // The player owns the process's SDL: whatever SDL still holds goes now.
    SDL_Quit();
    return code.empty() ? 0 : 1;
}
