// qv_streamserver: the test streaming server as a program, for trying the
// client by hand or for tests that start it as a child process. It listens on
// loopback only and stops on SIGINT/SIGTERM or after --duration-ms.
// For RTP on one machine it runs on a second loopback address with address
// reuse (see --help and StreamServer.h).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/streamserver/LiveStream.h"
#include "tools/streamserver/StreamServer.h"

namespace {

// Set by the signal handler and polled by the loop in main. It is atomic because a handler can
// interrupt the program at any point.
std::atomic<bool> g_stop{false};

// Does nothing but set the flag: printing or stopping the server here could deadlock on a lock
// that the interrupted code holds. The real shutdown runs in main once the loop sees the flag.
void OnSignal(int)
{
    g_stop.store(true);
}

// The text is a printf format with two %s, hence program twice; a literal percent sign would have
// to be doubled. Defaults and option names are typed in by hand, so a change to the option tables
// or to a default must be repeated here.
void PrintHelp(const char* program)
{
    std::printf(
        "usage: %s [options]\n"
        "Test streaming server: listens on loopback, accepts one client at a time,\n"
        "answers identification and ping requests, and prints every packet received.\n"
        "With --rtp it also opens an RTP port pair, announces it in a style-0\n"
        "identification, and sends hellos echoing the client's hello number.\n"
        "\n"
        "RTP on one machine: the client binds the server's RTP port numbers on every\n"
        "local address, so run the server on a second loopback address:\n"
        "  %s --bind 127.0.0.2 --rtp --style 0\n"
        "and connect the client to 127.0.0.2.\n"
        "Both ends set SO_REUSEADDR on their UDP sockets; the kernel delivers\n"
        "datagrams for 127.0.0.2 to the server and those for 127.0.0.1 to the client.\n"
        "No network namespace is used.\n"
        "\n"
        "  --bind ADDRESS      loopback address to listen on (127.0.0.1; any 127.x.y.z)\n"
        "  --port N            port to listen on (default 0: any free port)\n"
        "  --print-port        print \"PORT <n>\" as the first line once listening\n"
        "                      (and \"RTP <n>\" after it with --rtp)\n"
        "  --rtp               open an RTP port pair on the bind address\n"
        "  --hello-interval MS RTP hellos every MS ms once the client is heard (50; 0: none)\n"
        "  --hello-number N    the server's RTP hello number (default: random)\n"
        "  --version A.B.C     protocol version in the server's identification (4.0.0);\n"
        "                      the client changes behaviour at 2.1.0, 2.1.1, 2.1.2,\n"
        "                      2.2.0, 2.2.1 and 4.0.4\n"
        "  --peer-type N       the server's own peer type (4)\n"
        "  --style 0|1         identification style: 0 carries the RTP port, 1 --value\n"
        "                      only (TCP only) (1)\n"
        "  --rtp-port N        RTP port announced in style 0 without --rtp (0)\n"
        "  --value N           signed one-byte value announced in style 1 (0)\n"
        "  --players N         maximum players of the game (1)\n"
        "  --id-on-accept      identify as soon as a client connects\n"
        "  --no-id             do not answer the client's identification\n"
        "  --no-ping-reply     do not answer ping requests\n"
        "  --ping-interval MS  send a ping request every MS ms (0: never)\n"
        "  --delay MS          delay every packet the server sends by MS ms\n"
        "  --duration-ms MS    stop after MS ms (default: run until interrupted)\n"
        "  --live              stream a generated picture (H.264) and a tone (CELT)\n"
        "                      to each client once it has identified itself; the\n"
        "                      picture echoes the client's input (a square moved by\n"
        "                      player 0's joystick, lit while a button is held, and a\n"
        "                      bar per key held). Media go over RTP with --rtp.\n"
        "  --fps N             frames per second of the live picture (30)\n"
        "  --quiet             do not print received packets\n"
        "  --help              this text\n",
        program, program);
}

// Accepts a decimal number only if it uses up the whole text and lies in [low, high]. "12x" and
// "0x10" fail because strtol stops at the x, and an empty text fails because end stays at its
// start. A number too large for long comes back as LONG_MAX, which the range test turns down when
// high is smaller. *out is written only on success.
bool ParseNumber(const char* text, long low, long high, long* out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || end == text || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// What the command line sets. config is handed to the server, while the other fields are acted on
// by main itself. A durationMs of 0 means no time limit.
struct Options {
    streamserver::ServerConfig config;
    bool printPort = false;
    bool quiet = false;
    long durationMs = 0;
    long delayMs = 0;
    bool live = false;
    long fps = 30;
};

// Options that take no value.
struct FlagOption {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the tables capture nothing and
    // convert to it.
    void (*apply)(Options& options);
};

// ParseOptions searches this table by name, so a new switch needs just a row here and a line in
// the help text. Names must be unique across both tables, because the search does not stop at the
// first match.
const FlagOption kFlagOptions[] = {
    {"--rtp", [](Options& o) { o.config.rtp = true; }},
    {"--print-port", [](Options& o) { o.printPort = true; }},
    {"--id-on-accept", [](Options& o) { o.config.idOnAccept = true; }},
    {"--no-id", [](Options& o) { o.config.answerId = false; }},
    {"--no-ping-reply", [](Options& o) { o.config.answerPings = false; }},
    {"--quiet", [](Options& o) { o.quiet = true; }},
    {"--live", [](Options& o) { o.live = true; }},
};

// Options that take a whole number in [low, high].
struct NumberOption {
    const char* name;
    long low;
    long high;
    void (*apply)(Options& options, long value);
};

// The limits are inclusive and are checked before apply runs, and they keep the casts from losing
// digits: --value is held to -128..127 because it ends up in an int8_t. When changing a limit,
// check it against the type of the field. --fps starts at 1, so the live stream is never given a
// rate of 0.
const NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, [](Options& o, long n) { o.config.port = static_cast<uint16_t>(n); }},
    {"--hello-interval", 0, 3600000, [](Options& o, long n) { o.config.helloIntervalMs = static_cast<uint32_t>(n); }},
    {"--hello-number", 0, 2147483647, [](Options& o, long n) { o.config.helloNumber = static_cast<uint32_t>(n); }},
    {"--peer-type", -32768, 32767, [](Options& o, long n) { o.config.peerType = static_cast<int16_t>(n); }},
    {"--style", 0, 255, [](Options& o, long n) { o.config.idStyle = static_cast<uint8_t>(n); }},
    {"--rtp-port", 0, 65535, [](Options& o, long n) { o.config.rtpPort = static_cast<uint16_t>(n); }},
    {"--value", -128, 127, [](Options& o, long n) { o.config.styleValue = static_cast<int8_t>(n); }},
    {"--players", 0, 255, [](Options& o, long n) { o.config.maxPlayers = static_cast<uint8_t>(n); }},
    {"--ping-interval", 0, 3600000, [](Options& o, long n) { o.config.pingIntervalMs = static_cast<uint32_t>(n); }},
    {"--delay", 0, 60000, [](Options& o, long n) { o.delayMs = n; }},
    {"--duration-ms", 0, 86400000, [](Options& o, long n) { o.durationMs = n; }},
    {"--fps", 1, 120, [](Options& o, long n) { o.fps = n; }},
};

// The options that take text. Returns false (having said why) for a missing
// or malformed value.
bool ApplyTextOption(const char* program, const std::string& option, const char* value, Options& options)
{
    // ParseOptions calls this for --bind and --version only, so whatever is not --bind is treated
    // as --version. value is null when the option is the last word on the command line. The
    // address is stored as it stands; a bad one is not noticed here.
    if (option == "--bind") {
        if (!value) {
            std::fprintf(stderr, "%s: --bind needs a loopback address\n", program);
            return false;
        }
        options.config.bindAddress = value;
        return true;
    }
    // --version
    unsigned a = 0, b = 0, c = 0;
    // All three parts are needed: "4.0" fills only two and is refused. The 255 limit makes the
    // casts to one byte below exact.
    if (!value || std::sscanf(value, "%u.%u.%u", &a, &b, &c) != 3 || a > 255 || b > 255 || c > 255) {
        std::fprintf(stderr, "%s: --version needs A.B.C (each 0-255)\n", program);
        return false;
    }
    options.config.versionMajor = static_cast<uint8_t>(a);
    options.config.versionMinor = static_cast<uint8_t>(b);
    options.config.versionPatch = static_cast<uint8_t>(c);
    return true;
}

// Reads the command line into options. -1 to go on; otherwise the exit code
// (0 after --help, 2 for a bad command line).
int ParseOptions(int argc, char** argv, Options& options)
{
    // Starts at 1 to pass over the program name. Options apply from left to right, so a repeated
    // one overwrites the earlier value, and --help takes effect only if the words before it were
    // accepted.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Looks ahead before it is known whether this option takes a value; switches ignore it,
        // and the next round then reads that word as an option.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--help" || option == "-h") {
            PrintHelp(argv[0]);
            return 0;
        }
        if (option == "--bind" || option == "--version") {
            if (!ApplyTextOption(argv[0], option, value, options))
                return 2;
            // Steps over the value just used, which would otherwise be parsed as an option.
            ++i;
            continue;
        }
        bool known = false;
        for (const FlagOption& flag : kFlagOptions)
            if (option == flag.name) {
                flag.apply(options);
                known = true;
            }
        for (const NumberOption& number : kNumberOptions) {
            if (option != number.name)
                continue;
            long n = 0;
            // The next word is taken as the value whatever it looks like. That lets "--peer-type
            // -1" work, and makes "--port --quiet" fail with exit code 2, since "--quiet" is not a
            // number.
            if (!value || !ParseNumber(value, number.low, number.high, &n)) {
                std::fprintf(stderr, "%s: %s needs a number %ld-%ld\n", argv[0], option.c_str(), number.low,
                             number.high);
                return 2;
            }
            number.apply(options, n);
            ++i;
            known = true;
        }
        if (!known) {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], option.c_str());
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    // ParseOptions returns -1 to go on, so 0 and above are exit codes. After --help or a bad
    // command line no server is created.
    if (parsed >= 0)
        return parsed;
    // A reference into options, which lives until main returns.
    const streamserver::ServerConfig& config = options.config;
    const bool printPort = options.printPort;
    const bool quiet = options.quiet;
    const long durationMs = options.durationMs;
    const long delayMs = options.delayMs;
    const bool live = options.live;
    const long fps = options.fps;

    streamserver::StreamServer server(config);
    server.SetSendDelay(static_cast<uint32_t>(delayMs));
    streamserver::LiveStreamConfig liveConfig;
    liveConfig.framesPerSecond = static_cast<int>(fps);
    liveConfig.mediaOverRtp = config.rtp;
    // Built even without --live, so that the observer can refer to it and the shutdown can call
    // Stop() on one path. It is declared after the server it works with and is therefore destroyed
    // before it.
    streamserver::LiveStream stream(server, liveConfig);
    if (live) {
        // A live server runs for long: what arrives is seen by the observers, not kept.
        server.SetKeepReceived(false);
    }
    // Installed before Start(), so the first packet already finds it. The stream is captured by
    // reference and must outlive the calls; the two switches are captured by value.
    server.SetObserver([&stream, live, quiet](const streamserver::ReceivedPacket& packet) {
        // Comes before the quiet test: --quiet silences the printing but must not cut the live
        // picture off from the client's input.
        if (live)
            stream.OnPacket(packet);
        if (quiet)
            return;
        std::printf("client %d: %s (%zu bytes)\n", packet.connection, streamserver::TypeLabel(packet.type).c_str(),
                    packet.payload.size());
        // Into a pipe, stdout is buffered in blocks, so without the flush a parent process would
        // see these lines late.
        std::fflush(stdout);
    });
    if (!server.Start()) {
        // Shows the port that was asked for, so with the default it reads 0.
        std::fprintf(stderr, "%s: cannot listen on %s:%u%s\n", argv[0], config.bindAddress.c_str(),
                     static_cast<unsigned>(config.port), config.rtp ? " (or open its RTP ports)" : "");
        return 1;
    }
    // A parent process can read these lines to learn where to connect, so their form and order
    // matter. The port comes from the server rather than from config, where 0 stands for any free
    // port. --print-port wins over --quiet and replaces the "listening on" line.
    if (printPort) {
        std::printf("PORT %u\n", static_cast<unsigned>(server.Port()));
        if (config.rtp)
            std::printf("RTP %u\n", static_cast<unsigned>(server.RtpPort()));
    } else if (!quiet) {
        std::printf("listening on %s", server.Address().c_str());
        if (config.rtp)
            std::printf(", RTP on port %u", static_cast<unsigned>(server.RtpPort()));
        std::printf("\n");
    }
    // Sends the lines out at once; a parent waiting on a pipe for PORT would otherwise hang.
    std::fflush(stdout);

    // Runs after the server is up and the port has been printed, so a parent may read PORT and
    // still see exit code 1. The server is already running here and has to be stopped before
    // leaving.
    if (live && !stream.Start()) {
        std::fprintf(stderr, "%s: the live stream's encoders (libx264, libopus) cannot be opened\n", argv[0]);
        server.Stop();
        return 1;
    }

    // From here on both signals lead to the orderly shutdown below instead of ending the process
    // at once.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // The steady clock is unaffected by changes to the system time. The duration counts from here,
    // not from the start of the program.
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop.load()) {
        if (durationMs > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(durationMs))
            break;
        // Polling every 20 ms bounds the delay in noticing a signal or the time limit: with
        // --duration-ms 50 the checks fall at about 0, 20, 40 and 60 ms, and the last one ends the
        // loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The stream goes first because it works through the server; stopping the server first would
    // take it away from a stream still running.
    stream.Stop();
    server.Stop();
    // Printed after both have stopped, so that the totals are final.
    if (!quiet)
        std::printf("stopped: %d client(s), %zu packet(s) and %zu RTP packet(s) received\n", server.AcceptedCount(),
                    server.Received().size(), server.RtpReceived().size());
    return 0;
}
