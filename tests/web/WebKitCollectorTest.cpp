// JavaScriptCore in a process checked by ThreadSanitizer: its collector marks
// on one thread. Its marking helpers end when idle, and WebKit's exit work
// for them ran after the checker had let them go, where an allocation kills
// the process (a read at 0x418, no stack, as a run of real-browser rows died
// once earlier pages' helpers were ending). Other builds keep the
// collector's own settings.
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <string>

#include "support/ProcFiles.h"

TEST(WebKitCollector, MarksWithoutHelperThreadsUnderTheThreadChecker)
{
    // Enough garbage for several collections; the default settings start a
    // helper a core (beside the collector's) at the first of them.
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(
        "let kept = [];"
        "for (let i = 0; i < 100; ++i) {"
        "  const batch = [];"
        "  for (let j = 0; j < 10000; ++j) batch.push({j});"
        "  if (i % 10 == 0) kept.push(batch);"
        "}"
        "kept.length");
    JSValueRef exception = nullptr;
    const JSValueRef result = JSEvaluateScript(context, script, nullptr, nullptr, 0, &exception);
    JSStringRelease(script);
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(JSValueToNumber(context, result, nullptr), 10);
    const std::vector<std::string> threads = ThreadNames();
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "HeapHelper"), 0);
    JSGlobalContextRelease(context);
}

#endif
