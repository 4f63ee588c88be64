// GLib's messages (GTK's and WebKit's) in the client's log.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log/CGLog.h"
#include "core/log/CGLogFile.h"
#include "platform/browser/webkit/WebKitBrowser.h"
#include "support/CapturingLogDestination.h"
#include "support/TempPath.h"

TEST(WebKitGLibLog, MessagesReachTheLogAtTheirLevel)
{
    WebKitBrowser::RouteGLibMessagesToLog();
    WebKitBrowser::RouteGLibMessagesToLog();  // a second call changes nothing
    struct Case {
        GLogLevelFlags flags;
        std::string text;
        int level;
        std::string logged;
    };
    const Case kCases[] = {
        {G_LOG_LEVEL_CRITICAL, "assertion 'widget != NULL' failed", CGLOG_ERROR,
         "GLib Quorvella-Test: assertion 'widget != NULL' failed"},
        {G_LOG_LEVEL_WARNING, "a warning", CGLOG_WARNING, "GLib Quorvella-Test: a warning"},
        {G_LOG_LEVEL_MESSAGE, "a message", CGLOG_IMPORTANT, "GLib Quorvella-Test: a message"},
        {G_LOG_LEVEL_INFO, "an info", CGLOG_INFO, "GLib Quorvella-Test: an info"},
        {G_LOG_LEVEL_DEBUG, "a debug line", CGLOG_TRACE, "GLib Quorvella-Test: a debug line"},
        // A library's text of any length is cut.
        {G_LOG_LEVEL_WARNING, std::string(5000, 'x'), CGLOG_WARNING,
         "GLib Quorvella-Test: " + std::string(2000, 'x') + " [cut]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.logged.substr(0, 60));
        CapturingLogDestination log(CGLOG_TRACE);
        g_log("Quorvella-Test", c.flags, "%s", c.text.c_str());
        bool found = false;
        for (const CGLogLineRecord& record : log.Records()) {
            if (record.text.find("GLib Quorvella-Test") == std::string::npos)
                continue;
            found = true;
            EXPECT_EQ(record.level, c.level);
            EXPECT_NE(record.text.find(c.logged), std::string::npos) << record.text.substr(0, 200);
            EXPECT_EQ(record.text.find(std::string(2001, 'x')), std::string::npos);
        }
        EXPECT_TRUE(found);
    }
}

// A fatal message ends the process inside GLib: the log file already has
// it, and its last line tells the user what happened and what to do.
TEST(WebKitGLibLogDeathTest, AFatalMessageIsInTheLogFileBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* message;
        const char* lastLine;
    };
    const Case kCases[] = {
        // WebKit's own, when a web process dies before it sends its process id.
        {"readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary process "
         "crashed immediately. Investigate that instead!)",
         "The browser failed to start (its web process ended as it was being started) and the client ends with "
         "it: start the client again"},
        {"the web process could not be started",
         "The browser hit an error it cannot go on from and the client ends with it: start the client again"},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.message);
        // The death test's child runs this test again in a new process: it
        // finds the parent's path in the environment instead of making its own.
        const std::string variable = "QV_TEST_GLIB_FATAL_LOG_" + std::to_string(i);
        const char* given = std::getenv(variable.c_str());
        const std::string path = given ? given : ProcessTempPath("glib-fatal-" + std::to_string(i) + ".log");
        if (!given) {
            setenv(variable.c_str(), path.c_str(), 1);
            std::remove(path.c_str());
        }
        EXPECT_DEATH(
            {
                WebKitBrowser::RouteGLibMessagesToLog();
                std::unique_ptr<CGLogFile> file = CGLogFile::Open(path, CGLOG_IMPORTANT);
                g_log("Quorvella-Test", G_LOG_LEVEL_ERROR, "%s", c.message);
            },
            "");
        std::ifstream file(path);
        std::string line, last, all;
        while (std::getline(file, line)) {
            all += line + "\n";
            if (!line.empty())
                last = line;
        }
        EXPECT_NE(all.find(std::string("GLib Quorvella-Test: ") + c.message), std::string::npos) << all;
        EXPECT_NE(last.find(c.lastLine), std::string::npos) << all;
        std::remove(path.c_str());
        unsetenv(variable.c_str());
    }
}
