#pragma once
// The main scene with the real web view over a browser backend (the scripted
// one or a real one), wired as the client wires them (InstallClientWebView):
// what the tests of the browser's failures, of Epic end to end and of the
// client over the real browsers share. Leaves no backend, host or view
// behind.
#include <memory>

#include "app/ClientRun.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/KeyCodes.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefProcess.h"
#include "tests/app/FrontEndTestScene.h"
#include "tests/engine/scene/TestView.h"
#include "web/QuorvellaCefApp.h"
#include "web/UIWebViewImplCEF.h"

// A 1280 x 720 window of the test view, and input as the window sends it:
// where the client's own message is drawn and answered.
class MessageWindow {
public:
    using Key = engine2d::EventKeyboard::KeyCode;
    static constexpr float kWidth = 1280, kHeight = 720;

    MessageWindow()
    {
        view = new scenetest::TestView();
        view->setFrameSize(kWidth, kHeight, false);
        view->setDesignResolutionSize(kWidth, kHeight, engine2d::ResolutionPolicy::STRETCH);
        engine2d::Director::getInstance()->setGLView(view);
        engine2d::Director::getInstance()->setWinSize(engine2d::Size(kWidth, kHeight));
        dispatcher = engine2d::Director::getInstance()->getEventDispatcher();
        dispatcher->setEnabled(true);
    }
    ~MessageWindow()
    {
        engine2d::GLView::releaseAllTouches();
        guard.reset();
        view->release();
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    // A click at a point of the window (origin bottom left).
    void Click(const engine2d::Vec2& at)
    {
        intptr_t id = 1;
        float x = at.x, y = kHeight - at.y;
        view->handleTouchesBegin(1, &id, &x, &y);
        view->handleTouchesEnd(1, &id, &x, &y);
    }
    void Press(Key code)
    {
        engine2d::EventKeyboard down(code, true);
        dispatcher->dispatchEvent(&down);
    }
    static engine2d::Vec2 Middle(const engine2d::Rect& r)
    {
        return {r.getMinX() + r.size.width / 2, r.getMinY() + r.size.height / 2};
    }

    std::unique_ptr<scenetest::DirectorStateGuard> guard = std::make_unique<scenetest::DirectorStateGuard>();
    scenetest::TestView* view = nullptr;
    engine2d::EventDispatcher* dispatcher = nullptr;
};

class ClientWebViewSceneTest : public FrontEndSceneTest {
protected:
    // From the test's SetUp, after FrontEndSceneTest's: the backend is the
    // browser library until TearDown, and the web view the shell's.
    static void InstallWebView(const std::shared_ptr<BrowserBackend>& backend)
    {
        CefSetBackend(backend);
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        InstallClientWebView();
    }
    void TearDown() override
    {
        FrontEndSceneTest::TearDown();
        UIWebViewImplCEF::Shutdown();
        SetWebViewHost({});
        CefShutdown();
        CefSetBackend(nullptr);
    }
    // The browser's pump and the scene's queued work, a few rounds: enough
    // for the scripted browser's steps and the scene's answers to them.
    static void Settle()
    {
        for (int i = 0; i < 4; ++i) {
            CefDoMessageLoopWork();
            RunQueued();
        }
    }
};
