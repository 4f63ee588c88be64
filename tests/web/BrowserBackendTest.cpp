#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefObjects.h"
#include "platform/browser/CefProcess.h"

namespace {

// The real backends' shared hand-over to the main thread, with no browser.
class HandOverBackend final : public ThreadedBrowserBackend {
public:
    ~HandOverBackend() override { m_io.Stop(); }
    int ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>) override { return -1; }
    bool Initialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) override { return true; }
    void DoMessageLoopWork() override { RunMainWork(); }
    void Shutdown() override { DropMainWork(); }
    bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&, const CefBrowserSettings&) override
    {
        return false;
    }
    void Post(std::function<void()> work) { PostTask(TID_UI, std::make_shared<CefFunctionTask>(std::move(work))); }
};

// Posts a chain of `depth` tasks, each posting the next, recording its link.
void PostChain(HandOverBackend& backend, std::string& trail, int depth, int link = 0)
{
    backend.Post([&backend, &trail, depth, link] {
        trail += std::to_string(link);
        if (link + 1 < depth)
            PostChain(backend, trail, depth, link + 1);
    });
}

// A page's call reaches the client in two posts (the page's side, then the
// message to the client); both run in the pump that finds the first, or the
// call would wait a whole frame of the client's loop per hop.
TEST(BrowserMainWork, WorkPostedByWorkRunsInTheSamePump)
{
    struct Case {
        int depth;
        const char* afterOnePump;
        const char* afterTwo;
    };
    const Case cases[] = {
        {1, "0", "0"},
        {2, "01", "01"},
        {4, "0123", "0123"},
        // Work that keeps posting runs a few rounds a pump, so it cannot
        // hold the frame; the rest waits for the next pump, in order.
        {6, "0123", "012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        HandOverBackend backend;
        std::string trail;
        PostChain(backend, trail, c.depth);
        EXPECT_EQ(trail, "");
        backend.DoMessageLoopWork();
        EXPECT_EQ(trail, c.afterOnePump);
        backend.DoMessageLoopWork();
        EXPECT_EQ(trail, c.afterTwo);
    }
}

TEST(BrowserMainWork, KeepsTheOrderOfPostsAcrossRounds)
{
    HandOverBackend backend;
    std::string trail;
    backend.Post([&] {
        trail += "a";
        backend.Post([&] { trail += "c"; });
    });
    backend.Post([&] { trail += "b"; });
    backend.DoMessageLoopWork();
    EXPECT_EQ(trail, "abc");
}

TEST(BrowserMainWork, ShutdownDropsWhatIsStillQueued)
{
    HandOverBackend backend;
    int ran = 0;
    backend.Post([&] { ++ran; });
    backend.Shutdown();
    backend.DoMessageLoopWork();
    EXPECT_EQ(ran, 0);
}

// Work posted from another thread tells the main thread's wake, so a frame
// loop waiting between frames takes it at once; a cleared wake hears nothing.
TEST(BrowserMainWork, PostFromAnotherThreadTellsTheWakeUntilItIsCleared)
{
    HandOverBackend backend;
    std::atomic<int> wakes{0};
    CefSetMainThreadWake([&] { ++wakes; });
    std::thread([&] { backend.Post([] {}); }).join();
    EXPECT_EQ(wakes.load(), 1);
    CefSetMainThreadWake(nullptr);
    std::thread([&] { backend.Post([] {}); }).join();
    EXPECT_EQ(wakes.load(), 1);
    backend.Shutdown();
}

}  // namespace
