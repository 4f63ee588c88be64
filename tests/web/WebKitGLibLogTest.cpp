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

// A fatal message ends the process inside GLib: the log file already has it.
TEST(WebKitGLibLogDeathTest, AFatalMessageIsInTheLogFileBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again in a new process: it
    // finds the parent's path in the environment instead of making its own.
    const char* const kPathVariable = "QV_TEST_GLIB_FATAL_LOG";
    const char* given = std::getenv(kPathVariable);
    const std::string path = given ? given : ProcessTempPath("glib-fatal.log");
    if (!given) {
        setenv(kPathVariable, path.c_str(), 1);
        std::remove(path.c_str());
    }
    EXPECT_DEATH(
        {
            WebKitBrowser::RouteGLibMessagesToLog();
            std::unique_ptr<CGLogFile> file = CGLogFile::Open(path, CGLOG_IMPORTANT);
            g_log("Quorvella-Test", G_LOG_LEVEL_ERROR, "the web process could not be started");
        },
        "");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("GLib Quorvella-Test: the web process could not be started"), std::string::npos)
        << text.str();
    std::remove(path.c_str());
    unsetenv(kPathVariable);
}
