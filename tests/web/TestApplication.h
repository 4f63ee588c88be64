#pragma once
// The application a web view's reports need: a failed or finished load, and
// a browser's end, reach the client's host only while one exists.
#include "engine/window/Application.h"

struct TestApplication : engine2d::Application {
    bool launchFinished() override { return true; }
    void enteredBackground() override {}
    void enteringForeground() override {}
};
