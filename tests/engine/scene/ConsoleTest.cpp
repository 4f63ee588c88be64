// The debug console driven over a socket pair: its command table and help
// layout, sub-command dispatch, which handlers act at once and which hand
// their work to the main thread, simulated touches and uploads.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Console.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "tests/engine/platform/EngineTempDir.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/engine/scene/TestView.h"
#include "tests/support/WaitUntil.h"

using engine2d::Console;
using engine2d::ConsoleCommand;
using engine2d::Director;
using engine2d::ResolutionPolicy;

namespace {

// The console's end and the client's end of a connection; the client's end
// does not block, so a test reads exactly what has been answered so far.
class Connection {
public:
    // Both descriptors stay -1 if the pair can't be made. The console's end is left blocking;
    // O_NONBLOCK is added to the client's existing flags rather than replacing them.
    Connection()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        console = fds[0];
        client = fds[1];
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    }
    // A test whose end was closed elsewhere must set that member to -1 first. Otherwise the number
    // is closed a second time, and may by then belong to another descriptor.
    ~Connection()
    {
        if (console >= 0)
            close(console);
        if (client >= 0)
            close(client);
    }
    // Collects pieces of up to 4096 bytes until recv gives 0 (the other end closed) or -1 (nothing
    // waiting, or an error). An empty result therefore doesn't tell silence from a closed
    // connection.
    std::string read()
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // ASSERT leaves only this function on failure, not the test that called it. The text goes out
    // in one send, so a partial send counts as a failure.
    void write(const std::string& text) { ASSERT_EQ(send(client, text.data(), text.size(), 0), ssize_t(text.size())); }

    int console = -1;
    int client = -1;
};

// Records what reaches the view's touch entry points.
struct TouchRecord {
    char phase;  // 'b'egin, 'm'ove, 'e'nd
    intptr_t id;
    float x, y;
};

// Stands in for the real view at the point where touches arrive. The overrides don't call the
// base, so a touch ends in the list. The using declaration keeps the base's other overloads of
// handleTouchesMove visible, which the override below would otherwise hide.
class RecordingView : public scenetest::TestView {
public:
    using scenetest::TestView::handleTouchesMove;
    void handleTouchesBegin(int count, const intptr_t ids[], const float xs[], const float ys[]) override
    {
        record('b', count, ids, xs, ys);
    }
    void handleTouchesMove(int count, const intptr_t ids[], const float xs[], const float ys[]) override
    {
        record('m', count, ids, xs, ys);
    }
    void handleTouchesEnd(int count, const intptr_t ids[], const float xs[], const float ys[]) override
    {
        record('e', count, ids, xs, ys);
    }
    // In order of arrival across all phases; a test clears it between its cases.
    std::vector<TouchRecord> touches;

private:
    // Splits an event into one record per touch, so a size check on the list counts touches, not
    // events.
    void record(char phase, int count, const intptr_t ids[], const float xs[], const float ys[])
    {
        for (int i = 0; i < count; ++i)
            touches.push_back({phase, ids[i], xs[i], ys[i]});
    }
};

// Hands command lines straight to runCommand, with the socket pair in place of an accepted client.
// Handlers leave work in two separate places: the scheduler's operations, run by runQueued, and
// the director commands, run by runDirectorCommands. A test chooses when each is drained. This
// console is not the one the Director owns.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { console = new Console(scenetest::director()); }
    void TearDown() override
    {
        // Nothing a test queued may outlive the connection it answers on.
        runQueued();
        // Director commands are not part of the scheduler's queue, so they need a drain of their
        // own. The connection is a member and still open at this point.
        console->runDirectorCommands();
        console->release();
        scenetest::clearPool();
    }
    // Runs the queued operations on the calling thread, which in these tests plays the main
    // thread.
    static void runQueued() { scenetest::director()->getScheduler()->runAllOperations(); }
    // Returns only what was answered before runCommand came back. A line with bad arguments still
    // counts as run, so this helper also serves the refusal cases; an unknown command fails the
    // expectation.
    std::string run(const std::string& line)
    {
        EXPECT_TRUE(console->runCommand(connection.console, line)) << line;
        return connection.read();
    }
    // The answer once the queued work has run on this (the main) thread.
    std::string runAndDrain(const std::string& line)
    {
        // The direct answer is read before the queue runs, so the result has direct text first and
        // queued text after it, whichever of the two a handler uses.
        std::string text = run(line);
        runQueued();
        return text + connection.read();
    }

    Connection connection;
    Console* console = nullptr;
};

// ---- the table and its help ---------------------------------------------------

TEST_F(ConsoleTest, HelpListsEveryCommandInNameOrderAlignedOnTabStops)
{
    // Names shorter than 8, 16 and 24 characters take 3, 2 and 1 tabs; longer ones none.
    console->addCommand({"sixteen-chars-xx", "sixteen", nullptr});
    // Exactly 24 characters, the first length that gets no tab; the 16-character name above is the
    // first that gets only one. Among the built-in names "debugmsg", with 8, is the first length
    // to get two.
    console->addCommand({"twenty-four-characters-x", "twenty-four", nullptr});
    // A command with an empty help text can be added but is left out of the listing.
    console->addCommand({"hidden", "", nullptr});
    struct Row {
        const char* name;
        const char* tabs;
        const char* help;
    };
    const Row kRows[] = {
        {"allocator", "\t\t", "Display allocator diagnostics for all allocators. Args: [-h | help | ]"},
        {"config", "\t\t\t", "Print the Configuration object. Args: [-h | help | ]"},
        {"debugmsg", "\t\t", "Whether or not to forward the debug messages on the console. Args: [-h | help | on | off | ]"},
        {"director", "\t\t", "director commands, type -h or [director help] to list supported directives"},
        {"exit", "\t\t\t", "Close connection to the console. Args: [-h | help | ]"},
        {"fileutils", "\t\t", "Flush or print the FileUtils info. Args: [-h | help | flush | ]"},
        {"fps", "\t\t\t", "Turn on / off the FPS. Args: [-h | help | on | off | ]"},
        {"help", "\t\t\t", "Print this message. Args: [ ]"},
        {"projection", "\t\t", "Change or print the current projection. Args: [-h | help | 2d | 3d | ]"},
        {"resolution", "\t\t",
         "Change or print the window resolution. Args: [-h | help | width height resolution_policy | ]"},
        {"scenegraph", "\t\t", "Print the scene graph"},
        {"sixteen-chars-xx", "\t", "sixteen"},
        {"texture", "\t\t\t", "Flush or print the TextureCache info. Args: [-h | help | flush | ] "},
        {"touch", "\t\t\t", "simulate touch event via console, type -h or [touch help] to list supported directives"},
        {"twenty-four-characters-x", "", "twenty-four"},
        {"upload", "\t\t\t", "upload file. Args: [filename base64_encoded_data]"},
        {"version", "\t\t\t", "print version string "},
    };
    // The rows are in name order, so the commands added last must appear between the built-in ones
    // instead of at the end.
    std::string expected = "\nAvailable commands:\n";
    for (const Row& row : kRows)
        expected += std::string("\t") + row.name + row.tabs + row.help + "\n";
    EXPECT_EQ(run("help"), expected);
    // The 17 rows less the two visible additions. The Director's console does not see commands
    // added to this one.
    EXPECT_EQ(scenetest::director()->getConsole()->getCommands().size(), 15u);
}

TEST_F(ConsoleTest, SubCommandDispatch)
{
    // A command of its own with one sub-command, recording who got what.
    std::vector<std::string> calls;
    // The handlers refer to the local calls list, so the probe may be run only within this test
    // body.
    ConsoleCommand probe("probe", "probe help", [&calls](int, const std::string& args) { calls.push_back("own:" + args); });
    probe.addSubCommand({"sub", "sub help", [&calls](int, const std::string& args) { calls.push_back("sub:" + args); }});
    console->addCommand(probe);
    const std::string probeHelp = "probe help\n\tsub\t\t\tsub help\n";
    const std::string directorHelp =
        "director commands, type -h or [director help] to list supported directives\n"
        "\tend\t\t\texit this app.\n"
        "\tpause\t\t\tpause all scheduled timers, the draw rate will be 4 FPS to reduce CPU consumption\n"
        "\tresume\t\t\tresume all scheduled timers\n"
        "\tstart\t\t\tRestart the animation again, Call this function only if [director stop] was called earlier\n"
        "\tstop\t\t\tStops the animation. Nothing will be drawn.\n";
    struct Case {
        const char* line;
        const char* call;  // what the probe recorded, "" for nothing
        std::string reply;
    };
    // The first word after the command decides. It must equal a sub-command's name in full: "sub"
    // matches, "subway" goes to the command's own handler. The sub-command's handler gets its own
    // name as part of the arguments, as in "sub 1 2". Blanks and line ends around the words are
    // dropped, and "help" is recognised even with more words behind it. A command such as
    // "director" answers a missing or unknown sub-command with its help.
    const Case kCases[] = {
        {"probe", "own:", ""},
        {"probe sub 1 2", "sub:sub 1 2", ""},
        {"  probe   sub  \r\n", "sub:sub", ""},
        {"probe other words", "own:other words", ""},
        {"probe subway", "own:subway", ""},
        {"probe -h", "", probeHelp},
        {"probe help me", "", probeHelp},
        {"director", "", directorHelp},
        {"director nosuch", "", directorHelp},
        {"touch", "", "simulate touch event via console, type -h or [touch help] to list supported directives\n"
                      "\tswipe\t\t\ttouch swipe x1 y1 x2 y2: simulate touch swipe from (x1,y1) to (x2,y2).\n"
                      "\ttap\t\t\ttouch tap x y: simulate touch tap at (x,y).\n"},
        {"debugmsg", "", "Debug message is: off\n"},
        {"version", "", "engine2d-3.15.1\n"},
        {"allocator", "",
         "allocator diagnostics not available. CC_ENABLE_ALLOCATOR_DIAGNOSTICS must be set to 1 in ccConfig\n"},
        // The empty-named sub-command of "resolution" is the print; its help is hidden.
        {"resolution -h", "",
         "Change or print the window resolution. Args: [-h | help | width height resolution_policy | ]\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // Emptied for each line, so one recorded call means exactly one handler ran, not two.
        calls.clear();
        EXPECT_EQ(run(c.line), c.reply);
        if (*c.call) {
            EXPECT_EQ(calls, std::vector<std::string>{c.call});
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
    for (const char* unknown : {"", "   ", "nosuch", "HELP", "versions"}) {
        SCOPED_TRACE(unknown);
        // Calls runCommand directly because run() expects success. Names are matched whole and by
        // case: "HELP" and "versions" are unknown, and an unknown line gets no answer from here,
        // just false.
        EXPECT_FALSE(console->runCommand(connection.console, unknown));
        EXPECT_EQ(connection.read(), "");
    }
}

// ---- queued and direct ---------------------------------------------------------

TEST_F(ConsoleTest, EngineWorkWaitsForTheMainThread)
{
    Director* d = scenetest::director();
    engine2d::FileUtils* files = engine2d::FileUtils::getInstance();
    EngineTempDir temp;
    temp.write("cached.txt", "x");
    // FileUtils is shared by the whole process, so the search paths are put back at the end.
    const std::vector<std::string> savedPaths = files->getSearchPaths();
    files->setSearchPaths({temp.path()});
    // Besides checking the set-up, this lookup puts an entry into the path cache. With an empty
    // cache the flush case would look finished before its queue had run.
    ASSERT_FALSE(files->fullPathFor("cached.txt").empty());
    const bool savedStats = d->isDisplayStats();

    struct Case {
        const char* line;
        std::function<bool()> done;  // the command's effect
        const char* replyStart;      // of the answer after the queue ran
    };
    // The order matters. Each "on" is followed by its "off", so every effect is still absent when
    // its line is sent, and the plain "fps" further down can count on the answer "off". The first
    // line needs the statistics to be hidden at the start.
    const Case kCases[] = {
        {"fps on", [d] { return d->isDisplayStats(); }, ""},
        {"fps off", [d] { return !d->isDisplayStats(); }, ""},
        {"debugmsg on", [this] { return console->isSendDebugStrings(); }, ""},
        {"debugmsg off", [this] { return !console->isSendDebugStrings(); }, ""},
        {"fileutils flush", [files] { return files->getFullPathCache().empty(); }, ""},
        {"fps", nullptr, "FPS is: off\n"},
        {"projection", nullptr, "Current projection: "},
        {"config", nullptr, "\n"},
        {"fileutils", nullptr, "\nSearch Paths:\n"},
        {"texture", nullptr, "> "},
        {"resolution", nullptr, "Window Size:\n"},
        {"scenegraph", nullptr, "\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // Compared with the count before the line, since only the growth caused by this command is
        // of interest.
        const size_t before = d->getScheduler()->getQueuedOperationCount();
        // No answer may come yet: even the commands that only print read engine state, so they too
        // must wait for the main thread.
        EXPECT_EQ(run(c.line), "");
        EXPECT_GT(d->getScheduler()->getQueuedOperationCount(), before);
        if (c.done) {
            // Shows that the handler did not act at once; without it, an effect made directly on
            // the calling thread would pass as well.
            EXPECT_FALSE(c.done());
        }
        runQueued();
        if (c.done) {
            EXPECT_TRUE(c.done());
        }
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty replyStart matches any answer, so those cases check the effect alone.
        EXPECT_EQ(connection.read().rfind(c.replyStart, 0), 0u);
    }
    files->setSearchPaths(savedPaths);
    d->setDisplayStats(savedStats);
}

TEST_F(ConsoleTest, DirectorCommandsRunInOrderWhilePausedOrStopped)
{
    Director* d = scenetest::director();
    ASSERT_FALSE(d->isPaused());
    // Pause and resume at once: both wait, then run in the order sent.
    run("director pause");
    run("director resume");
    // Draining the scheduler's operations must leave both director commands where they are.
    runQueued();
    EXPECT_FALSE(d->isPaused());
    console->runDirectorCommands();
    // Proves the order: resume followed by pause would have left the Director paused.
    EXPECT_FALSE(d->isPaused());

    run("director pause");
    // The command was accepted, but nothing changes until the director commands are run.
    EXPECT_FALSE(d->isPaused());
    console->runDirectorCommands();
    ASSERT_TRUE(d->isPaused());
    // The paused Director runs no queued operation: a resume there would never come.
    run("director resume");
    // Goes through the Director rather than through runQueued, which would run the scheduler's
    // operations directly and pass over the Director's paused state.
    d->runAllOperations();
    EXPECT_TRUE(d->isPaused());
    console->runDirectorCommands();
    EXPECT_FALSE(d->isPaused());

    run("director stop");
    // isInvalid is the visible sign of a stopped Director, so it stays false until the waiting
    // stop is taken, and a later start clears it.
    EXPECT_FALSE(d->isInvalid());
    console->runDirectorCommands();
    EXPECT_TRUE(d->isInvalid());
    run("director start");
    console->runDirectorCommands();
    EXPECT_FALSE(d->isInvalid());
}

// Uses the Director's own console, because that is the one whose commands the main loop takes; the
// answers still go to this test's connection. The second mainLoop is the important one: if a
// stopped Director returned before looking at the console, "director start" could never bring it
// back.
TEST_F(ConsoleTest, DirectorMainLoopTakesTheConsolesCommandsWhileStopped)
{
    Director* d = scenetest::director();
    Console* own = d->getConsole();
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->runCommand(connection.console, "director stop"));
    d->mainLoop();
    ASSERT_TRUE(d->isInvalid());
    ASSERT_TRUE(own->runCommand(connection.console, "director start"));
    d->mainLoop();
    EXPECT_FALSE(d->isInvalid());
}

TEST_F(ConsoleTest, DirectorCommandsBeyondTheCapAreRefused)
{
    // Fills the queue to exactly its limit with commands that would do no harm here; each is
    // accepted without an answer.
    for (size_t i = 0; i < Console::kMaxPendingDirectorCommands; ++i)
        EXPECT_EQ(run("director start"), "");
    // The refusal is answered at once instead of being queued. The command still counts as
    // handled, since run() expects true.
    EXPECT_EQ(run("director pause"), "director: too many commands waiting.\n");
    console->runDirectorCommands();
    // A pause that had slipped in would run last, after all the starts, and would show here.
    EXPECT_FALSE(scenetest::director()->isPaused());
    // Draining made room again. This last start is left for TearDown to run.
    EXPECT_EQ(run("director start"), "");
}

// A client thread sends while the main thread runs frames: only the main
// thread touches the Director (TSan proves it).
TEST_F(ConsoleTest, CommandsFromAnotherThreadReachTheMainThread)
{
    Director* d = scenetest::director();
    const bool savedStats = d->isDisplayStats();
    // Set after the last line is sent, so the main thread can tell a finished client from a queue
    // that is empty only for the moment.
    std::atomic<bool> sent{false};
    // The thread borrows this test's locals by reference, so it must be joined before the body
    // ends, and before any check that could leave early.
    std::thread client([&] {
        for (const char* line : {"fps on", "director pause", "director resume", "projection 2d", "projection 3d",
                                 "fileutils flush", "debugmsg on", "touch tap 1 2", "version"})
            console->runCommand(connection.console, line);
        sent = true;
    });
    // Each try plays one frame: queued operations first, then director commands. It is done when
    // the client has sent everything, no operation is left, and the effects of "fps on" and
    // "debugmsg on" are visible.
    const bool reached = WaitUntil([&] {
        runQueued();
        console->runDirectorCommands();
        return sent.load() && d->getScheduler()->getQueuedOperationCount() == 0 && d->isDisplayStats() &&
               console->isSendDebugStrings();
    });
    client.join();
    // The client may have queued something between the drains of the last try and the setting of
    // sent, so both places are drained once more after the join.
    runQueued();
    console->runDirectorCommands();
    EXPECT_TRUE(reached);
    // Pause was sent before resume, so the Director ends up running only if the order across
    // threads was kept.
    EXPECT_FALSE(d->isPaused());
    d->setDisplayStats(savedStats);
}

// ---- touches -----------------------------------------------------------------

TEST_F(ConsoleTest, TouchArguments)
{
    scenetest::DirectorStateGuard guard;
    auto* view = new RecordingView();
    scenetest::director()->setGLView(view);
    const std::string invalid = "touch: invalid arguments.\n";
    struct Case {
        const char* line;
        std::string reply;
        std::vector<TouchRecord> touches;  // ids are checked apart
    };
    // A tap is a begin and an end at one point. A swipe steps about one unit along its longer
    // axis: (0,0) to (3,1) has length 3, so it gets 2 moves, at x 1 and 2, with y following at 1/3
    // and 2/3. Lengths of 1 or less get no move, and 1.5 gets one, at 1, before the end at exactly
    // 1.5. Each number must fill its whole word and be finite as a float: "20px", "nan" and "inf"
    // are refused, and so is 1e39, which is above the float maximum of about 3.4e38.
    const Case kCases[] = {
        {"touch tap 10 20", "", {{'b', 0, 10, 20}, {'e', 0, 10, 20}}},
        {"touch tap -1.5 2e2", "", {{'b', 0, -1.5f, 200}, {'e', 0, -1.5f, 200}}},
        {"touch tap 10", invalid, {}},
        {"touch tap 10 20 30", invalid, {}},
        {"touch tap a 20", invalid, {}},
        {"touch tap 10 20px", invalid, {}},
        {"touch tap nan 20", invalid, {}},
        {"touch tap 10 inf", invalid, {}},
        {"touch tap 1e39 20", invalid, {}},
        {"touch swipe 0 0 3 1", "", {{'b', 0, 0, 0}, {'m', 0, 1, 1 / 3.0f}, {'m', 0, 2, 2 / 3.0f}, {'e', 0, 3, 1}}},
        {"touch swipe 5 5 5 2", "", {{'b', 0, 5, 5}, {'m', 0, 5, 4}, {'m', 0, 5, 3}, {'e', 0, 5, 2}}},
        {"touch swipe 4 0 0 -2", "", {{'b', 0, 4, 0}, {'m', 0, 3, -0.5f}, {'m', 0, 2, -1}, {'m', 0, 1, -1.5f}, {'e', 0, 0, -2}}},
        {"touch swipe 0 0 1.5 0", "", {{'b', 0, 0, 0}, {'m', 0, 1, 0}, {'e', 0, 1.5f, 0}}},
        {"touch swipe 7 7 7 7", "", {{'b', 0, 7, 7}, {'e', 0, 7, 7}}},
        {"touch swipe 0 0 1 1", "", {{'b', 0, 0, 0}, {'e', 0, 1, 1}}},
        {"touch swipe 0 0 3", invalid, {}},
        {"touch swipe 0 0 3 1 9", invalid, {}},
        {"touch swipe 0 0 x 1", invalid, {}},
        {"touch swipe", invalid, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        view->touches.clear();
        EXPECT_EQ(run(c.line), c.reply);
        EXPECT_TRUE(view->touches.empty());  // queued, not yet run
        runQueued();
        // Fatal on a mismatch, because the loop below indexes both lists with one counter.
        ASSERT_EQ(view->touches.size(), c.touches.size());
        for (size_t i = 0; i < c.touches.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(view->touches[i].phase, c.touches[i].phase);
            // Compared within a few float steps, since points such as 1/3 come from a division
            // that need not round the same way.
            EXPECT_FLOAT_EQ(view->touches[i].x, c.touches[i].x);
            EXPECT_FLOAT_EQ(view->touches[i].y, c.touches[i].y);
            // One touch per command, never the mouse's id.
            EXPECT_EQ(view->touches[i].id, view->touches[0].id);
            EXPECT_GE(view->touches[i].id, 0);
        }
    }
    // Gives back the reference the test has held since new.
    view->release();
}

TEST_F(ConsoleTest, SwipeOverAHugeDistanceTakesBoundedMovesToItsEnd)
{
    scenetest::DirectorStateGuard guard;
    auto* view = new RecordingView();
    scenetest::director()->setGLView(view);
    // Subtracting one from 1e30 changes nothing: one-unit moves would never end.
    for (const char* line : {"touch swipe 0 0 1e30 5", "touch swipe 3e38 0 -3e38 -1", "touch swipe 0 100000 0 0"}) {
        SCOPED_TRACE(line);
        view->touches.clear();
        run(line);
        runQueued();
        // The cap plus the begin and the end. The vertical line is an ordinary distance, but it
        // would need 99999 one-unit moves, so it meets the cap as well.
        ASSERT_EQ(view->touches.size(), size_t(Console::kMaxSwipeMoves) + 2);
        EXPECT_EQ(view->touches.front().phase, 'b');
        EXPECT_EQ(view->touches.back().phase, 'e');
        for (size_t i = 1; i + 1 < view->touches.size(); ++i) {
            ASSERT_EQ(view->touches[i].phase, 'm');
            // From 3e38 to -3e38 is 6e38, beyond the float range. A difference taken in float
            // would be infinite and spoil the points between.
            ASSERT_TRUE(std::isfinite(view->touches[i].x) && std::isfinite(view->touches[i].y));
        }
        // Each move is further from the start than the last, and short of the end (in double:
        // the distance between two floats can exceed the float range).
        const TouchRecord& a = view->touches.front();
        const TouchRecord& b = view->touches.back();
        // Picks the axis with the longer way, since the other may hardly move or not move at all:
        // in the vertical swipe x stays 0, and a strict comparison on it would fail.
        const bool alongX = std::fabs(double(b.x) - a.x) > std::fabs(double(b.y) - a.y);
        // Distance from the begin point along the chosen axis, without sign, so swipes in either
        // direction must grow.
        auto progress = [&](const TouchRecord& t) {
            return alongX ? std::fabs(double(t.x) - a.x) : std::fabs(double(t.y) - a.y);
        };
        // Starts at the first move, which is compared with the begin at index 0. The end is left
        // out, as it is the limit itself.
        for (size_t i = 1; i + 1 < view->touches.size(); ++i) {
            ASSERT_GT(progress(view->touches[i]), progress(view->touches[i - 1])) << i;
            ASSERT_LT(progress(view->touches[i]), progress(b)) << i;
        }
    }
    view->release();
}

// ---- resolution, scene graph, exit ---------------------------------------------

TEST_F(ConsoleTest, ResolutionArguments)
{
    scenetest::DirectorStateGuard guard;
    auto* view = new RecordingView();
    view->setFrameSize(960, 640, false);
    // The state that each refused line must leave as it was, and which the first rows of the table
    // therefore expect.
    view->setDesignResolutionSize(480, 320, ResolutionPolicy::STRETCH);
    scenetest::director()->setGLView(view);
    const std::string invalid = "resolution: invalid arguments.\n";
    struct Case {
        const char* line;
        std::string reply;
        float width, height;  // the design size afterwards
        ResolutionPolicy policy;
    };
    // The rows build on each other: all refusals come first and expect the starting size, then two
    // good lines change it. Refused are zero or negative sizes, policies -1 and 6, too few or too
    // many words, "800x600" as one word, and a number of twenty nines, which exceeds even 64 bits.
    // The accepted rows show policy 0 as STRETCH and 2 as CONTAIN.
    const Case kCases[] = {
        {"resolution 0 600 0", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 0 0", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution -800 600 0", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 600 6", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 600 -1", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 600", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 600 0 1", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800x600 0", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 99999999999999999999 600 0", invalid, 480, 320, ResolutionPolicy::STRETCH},
        {"resolution 800 400 0", "", 800, 400, ResolutionPolicy::STRETCH},
        {"resolution 480 320 2", "", 480, 320, ResolutionPolicy::CONTAIN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // Direct and queued answers are joined, so the check holds whether a line is refused at
        // once or only on the main thread.
        EXPECT_EQ(runAndDrain(c.line), c.reply);
        EXPECT_EQ(view->getDesignResolutionSize().width, c.width);
        EXPECT_EQ(view->getDesignResolutionSize().height, c.height);
        EXPECT_EQ(view->getResolutionPolicy(), c.policy);
    }
    // Relies on the last row, which left 480 x 320 with policy 2. The frame size of 960 x 640 does
    // not appear in the answer.
    EXPECT_EQ(runAndDrain("resolution"),
              "Window Size:\n\t480 x 320 (points)\n\t480 x 320 (pixels)\n\t480 x 320 (design resolution)\n"
              "Resolution Policy: 2\nVisible Rect:\n\torigin: 0 x 0\n\tsize: 480 x 320\n");
    view->release();
}

TEST_F(ConsoleTest, SceneGraphPrintsTheRunningSceneDepthFirst)
{
    Director* d = scenetest::director();
    engine2d::Scene* scene = engine2d::Scene::create();
    engine2d::Node* a = engine2d::Node::create();
    engine2d::Node* b = engine2d::Node::create();
    a->setTag(1);
    b->setTag(2);
    scene->setTag(7);
    a->addChild(b);
    scene->addChild(a);
    d->pushScene(scene);
    // A pushed scene becomes the running one when a frame is drawn, so the assertion on the
    // running scene comes only after this call.
    d->drawScene();
    ASSERT_EQ(d->getRunningScene(), scene);
    // The scene's default camera is a child too.
    std::string expected = "\n <Scene | tag = 7>\n";
    // Follows the scene's real list of children instead of assuming where the camera stands
    // relative to a. One dash marks a child, two mark b below a, and b must come straight after
    // its parent.
    for (engine2d::Node* child : scene->getChildren()) {
        expected += "- " + child->getDescription() + "\n";
        if (child == a)
            expected += "-- " + b->getDescription() + "\n";
    }
    // The two extra nodes are the scene itself and b, which is not a direct child. With the camera
    // and a as children, the total is 4.
    expected += "Total Nodes: " + std::to_string(scene->getChildrenCount() + 2) + "\n> ";
    EXPECT_EQ(runAndDrain("scenegraph"), expected);
    // Makes a fresh scene the running one, so later tests don't start with the tagged scene.
    d->pushScene(engine2d::Scene::create());
    d->drawScene();
}

TEST_F(ConsoleTest, ExitClosesTheConnection)
{
    run("exit");
    char c = 0;
    // A result of 0 means the other end has closed; while it is open with nothing to read, the
    // non-blocking recv gives -1. Polling leaves time for a close that doesn't happen within
    // runCommand itself.
    EXPECT_TRUE(WaitUntil([&] { return recv(connection.client, &c, 1, 0) == 0; }));
    connection.console = -1;  // closed by the console
}

// The fixture's console was never set listening, so stop has nothing to end. It must return all
// the same, also when called twice.
TEST_F(ConsoleTest, StopFindsNothingRunning)
{
    EXPECT_FALSE(console->isRunning());
    console->stop();
    console->stop();
    EXPECT_FALSE(console->isRunning());
}

// ---- output helpers -------------------------------------------------------------

TEST_F(ConsoleTest, SendAllRefusesThePromptAndSendsEverythingElse)
{
    // A text that is exactly the prompt is answered with 0 and not sent; sendPrompt is the way to
    // send it.
    EXPECT_EQ(Console::sendAll(connection.console, "> ", 2), 0);
    EXPECT_EQ(connection.read(), "");
    Console::sendPrompt(connection.console);
    EXPECT_EQ(connection.read(), "> ");
    // Longer than one piece, and the prompt inside a longer text is fine.
    const std::string long_text = "> " + std::string(1300, 'x');
    // The result is the full length, 1302, even when the text goes out in several pieces.
    EXPECT_EQ(Console::sendAll(connection.console, long_text.data(), long_text.size()), ssize_t(long_text.size()));
    EXPECT_EQ(connection.read(), long_text);
    // Formatting stops at the buffer's end.
    const std::string huge(20000, 'y');
    Console::sendFormatted(connection.console, "%s", huge.c_str());
    // Of 20000 characters 16385 arrive; the remaining 3615 are dropped without an error.
    EXPECT_EQ(connection.read(), std::string(16385, 'y'));
}

TEST_F(ConsoleTest, SendingToAGoneClientRaisesNoSignal)
{
    close(connection.client);
    // Keeps the destructor from closing the same number again.
    connection.client = -1;
    // Without MSG_NOSIGNAL the process would die of SIGPIPE here.
    EXPECT_LT(Console::sendAll(connection.console, "gone\n", 5), 0);
    Console::sendPrompt(connection.console);
    // The queued answer has nowhere to go, and reading from descriptor -1 gives an empty text.
    // What this checks is that the command and its answer run to the end without killing the
    // process.
    EXPECT_EQ(runAndDrain("fps").size(), 0u);
}

// A line is returned with its line feed, and what follows stays in the socket. The maximum
// includes the terminating zero: with 4, "abcdefgh" gives "abc", result 3, and more is set because
// the line goes on. A connection that ends before a line feed gives 0 although the buffer holds
// the partial "abc", so the result must be looked at before the text.
TEST_F(ConsoleTest, ReadLine)
{
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        size_t maximum;
        ssize_t result;
        std::string line;
        bool more;
    };
    const Case kCases[] = {
        {"one line", "help\nnext", false, 64, 5, "help\n", false},
        {"buffer full", "abcdefgh\n", false, 4, 3, "abc", true},
        {"closed before a line feed", "abc", true, 64, 0, "abc", false},
        {"closed at once", "", true, 64, 0, "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Connection link;
        if (!c.sent.empty())
            link.write(c.sent);
        // Closes only the client's sending side: the reader sees the end of the data while the
        // socket itself stays open.
        if (c.closeAfter)
            shutdown(link.client, SHUT_WR);
        char buffer[64];
        // Starts as the opposite of what is expected, so a readLine that forgot to set it would
        // fail.
        bool more = !c.more;
        EXPECT_EQ(Console::readLine(link.console, buffer, c.maximum, &more), c.result);
        EXPECT_EQ(std::string(buffer), c.line);
        EXPECT_EQ(more, c.more);
    }
}

// ---- uploads ----------------------------------------------------------------------

class UploadTest : public ConsoleTest {
protected:
    // The variable must be set before the writable path is asked for, otherwise folder would name
    // the real one. The old value is copied into a string first, because setenv may invalidate the
    // pointer getenv returned.
    void SetUp() override
    {
        const char* saved = std::getenv("XDG_DATA_HOME");
        m_saved = saved != nullptr ? saved : "";
        m_hadSaved = saved != nullptr;
        setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
        folder = engine2d::FileUtils::getInstance()->getWritablePath();
        ConsoleTest::SetUp();
    }
    // Reverses SetUp: the console finishes its queued work and goes while the temporary folder is
    // still in force. The flag tells an unset variable from one set to an empty text, which
    // m_saved alone could not.
    void TearDown() override
    {
        ConsoleTest::TearDown();
        if (m_hadSaved)
            setenv("XDG_DATA_HOME", m_saved.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    // access follows links, so a link whose target is missing counts as not existing.
    bool exists(const std::string& name) const { return access((folder + name).c_str(), F_OK) == 0; }
    // A missing file and an empty one both give an empty text. Where that difference matters, a
    // test has to check for the file separately.
    std::string contents(const std::string& name) const
    {
        FILE* file = std::fopen((folder + name).c_str(), "rb");
        std::string bytes;
        if (file) {
            char buffer[256];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                bytes.append(buffer, n);
            std::fclose(file);
        }
        return bytes;
    }

    EngineTempDir temp;
    // Joined directly with a file name, so it has to end with a separator.
    std::string folder;

private:
    std::string m_saved;
    bool m_hadSaved = false;
};

TEST_F(UploadTest, FileNamesAndData)
{
    // With an empty folder the joined names would be relative to the working directory.
    ASSERT_FALSE(folder.empty());
    const std::string badName = "upload: invalid file name!\n";
    struct Case {
        std::string line;
        std::string reply;
        const char* file;  // written under this name, or null for none
        std::string bytes;
    };
    // The good names use letters, digits, dot, hyphen and underscore. Refused are a leading dot,
    // separators, other marks, tabs, non-ASCII bytes, an empty name (two blanks in a row) and a
    // line without a blank after the name. UserDefault.xml is refused in any case and with a
    // suffix added. "QUJDRA" is one full group and two characters over: only ABC is written, while
    // "QUJDRA==" also gives the D. A name of 600 characters fails the name check; one of 300
    // passes it but is too long for the file system.
    const Case kCases[] = {
        {"upload a.txt QUJD\n", "", "a.txt", "ABC"},
        {"upload b-1_B.bin QUJDRA==\n", "", "b-1_B.bin", "ABCD"},
        {"upload c.txt QUJDRA\n", "", "c.txt", "ABC"},  // a short last group is not written
        {"upload d.txt \n", "", "d.txt", ""},
        {"upload e.txt QUJD", "", "e.txt", "ABC"},  // ended by the connection's end
        {"upload ../x QUJD\n", badName, nullptr, ""},
        {"upload .. QUJD\n", badName, nullptr, ""},
        {"upload . QUJD\n", badName, nullptr, ""},
        {"upload .hidden QUJD\n", badName, nullptr, ""},
        {"upload a/b QUJD\n", badName, nullptr, ""},
        {"upload a\\b QUJD\n", badName, nullptr, ""},
        {"upload a:b QUJD\n", badName, nullptr, ""},
        {"upload a%b QUJD\n", badName, nullptr, ""},
        {"upload a*b QUJD\n", badName, nullptr, ""},
        {"upload a\tb QUJD\n", badName, nullptr, ""},
        {"upload caf\xc3\xa9 QUJD\n", badName, nullptr, ""},
        {"upload UserDefault.xml QUJD\n", badName, nullptr, ""},
        {"upload userdefault.XML QUJD\n", badName, nullptr, ""},
        {"upload UserDefault.xml.tmp QUJD\n", badName, nullptr, ""},
        {"upload UserDefault.xml.damaged QUJD\n", badName, nullptr, ""},
        {"upload  QUJD\n", badName, nullptr, ""},
        {"upload noblank\n", badName, nullptr, ""},
        {"upload " + std::string(600, 'n') + " QUJD\n", badName, nullptr, ""},
        {"upload " + std::string(300, 'n') + " QUJD\n", "can't create file!\n", nullptr, ""},
    };
    for (const Case& c : kCases) {
        // Cut to 40 characters so the very long names don't flood the failure message.
        SCOPED_TRACE(c.line.substr(0, 40));
        Connection link;
        // An upload may go on reading from the socket when its line lacks a line feed, as with
        // e.txt. With the sending side closed it meets the end instead of waiting forever.
        shutdown(link.client, SHUT_WR);
        ASSERT_TRUE(console->runCommand(link.console, c.line));
        EXPECT_EQ(link.read(), c.reply);
        if (c.file) {
            EXPECT_EQ(contents(c.file), c.bytes);
        }
    }
    // Only the good names made files.
    size_t made = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++made;
    // One for each good row, including d.txt, which is made although it has no data. A refused
    // line that still left a file would raise the count.
    EXPECT_EQ(made, 5u);
    EXPECT_FALSE(exists("UserDefault.xml"));
    EXPECT_FALSE(std::ifstream(temp.path() + "/x").good());
}

TEST_F(UploadTest, NeverReplacesAFileNorWritesThroughALink)
{
    ASSERT_FALSE(folder.empty());
    const std::string outside = temp.path() + "/outside.txt";
    // Pointing the variable at the temporary directory does not by itself guarantee that the
    // folder exists, and the files below need it.
    std::filesystem::create_directories(folder);
    {
        // The temporary stream is closed at the end of its statement, so the text is on disk
        // before any upload looks at the file.
        std::ofstream(folder + "kept.txt") << "old";
        std::ofstream(outside) << "outside";
    }
    ASSERT_EQ(symlink(outside.c_str(), (folder + "to-file.txt").c_str()), 0);
    // The target is never created here. An upload that opened the name through the link would
    // bring it into being outside the folder.
    ASSERT_EQ(symlink((temp.path() + "/made.txt").c_str(), (folder + "dangling.txt").c_str()), 0);
    struct Case {
        const char* name;
        const char* file;
        const char* after;  // the file (or the link's target) afterwards
    };
    const Case kCases[] = {
        {"a file already there", "kept.txt", "old"},
        {"a link to a file outside", "to-file.txt", "outside"},
        {"a link to a file not yet made", "dangling.txt", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Connection link;
        shutdown(link.client, SHUT_WR);
        ASSERT_TRUE(console->runCommand(link.console, std::string("upload ") + c.file + " QUJD\n"));
        EXPECT_EQ(link.read(), "can't create file!\n");
        // Reads through the link, so the second case checks the file outside. For the dangling
        // link the empty text only means there was nothing to open; the check after the loop
        // covers its target.
        EXPECT_EQ(contents(c.file), c.after);
    }
    EXPECT_FALSE(std::ifstream(temp.path() + "/made.txt").good());
}

TEST_F(UploadTest, ReadsFromTheSocketUpToTheLineFeedOnly)
{
    struct Case {
        const char* name;
        const char* sent;  // after the word "upload"
        const char* reply;
        const char* file;
        const char* bytes;
    };
    const Case kCases[] = {
        {"good", "s.txt QUJD\nversion\n", "", "s.txt", "ABC"},
        {"bad name", "../s QUJDQUJD\nversion\n", "upload: invalid file name!\n", nullptr, ""},
        {"too large", "big.bin QUJDQUJDQUJD\nversion\n", "upload: file too large!\n", nullptr, ""},
    };
    // Counted in decoded bytes: "QUJD" gives 3 and passes, the twelve characters of the third case
    // give 9 and don't.
    console->setMaxUploadSize(4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The upload's data and the following command lie in the socket together, as when a client
        // sends without waiting for answers.
        connection.write(c.sent);
        // Without arguments on the line, the handler reads the name and the data from the
        // connection itself.
        ASSERT_TRUE(console->runCommand(connection.console, "upload"));
        EXPECT_EQ(connection.read(), c.reply);
        if (c.file) {
            EXPECT_EQ(contents(c.file), c.bytes);
        }
        EXPECT_FALSE(exists("big.bin"));  // half a file is removed
        // The next command is still there for the reader.
        char line[32];
        bool more = false;
        // The 8 characters of "version" and its line feed must be exactly what is left. A refused
        // upload therefore has to read its own data to the line feed, or the rest would be taken
        // for a command, and no further, or the next command would be lost.
        EXPECT_EQ(Console::readLine(connection.console, line, sizeof line, &more), 8);
        EXPECT_STREQ(line, "version\n");
    }
}

}  // namespace
