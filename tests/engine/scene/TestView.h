#pragma once
// A window-free view for the scene tests: counts its swaps, polls and ends.
#include <functional>

#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"

namespace scenetest {

class TestView : public engine2d::GLView {
public:
    TestView() = default;
    void end() override
    {
        ++ends;
        release();
    }
    bool isWindowReady() override { return true; }
    void swapBuffers() override
    {
        ++swaps;
        if (onSwap)
            onSwap();
    }
    void setIMEKeyboardState(bool) override {}
    void pollEvents() override
    {
        ++polls;
        if (onPoll)
            onPoll();
    }
    void* getWin32Window() const override { return nullptr; }

    int swaps = 0;
    int polls = 0;
    int ends = 0;
    std::function<void()> onSwap;
    std::function<void()> onPoll;
};

// Puts back what installing a view changes in the shared Director: the view,
// the window size and the projection and model-view tops.
class DirectorStateGuard {
public:
    DirectorStateGuard() : m_winSize(engine2d::Director::getInstance()->getWinSize()) {}
    ~DirectorStateGuard()
    {
        engine2d::Director* d = engine2d::Director::getInstance();
        d->setGLView(nullptr);
        d->setWinSize(m_winSize);
        d->loadIdentityMatrix(engine2d::MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION);
        d->loadIdentityMatrix(engine2d::MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    }

private:
    engine2d::Size m_winSize;
};

}  // namespace scenetest
