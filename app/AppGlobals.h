#pragma once
// Process-wide values of the application shell, fixed for every process of
// the client.
#include <string>

#include "engine/base/Size.h"

// The size the window is opened and laid out at before it is maximised.
inline const engine2d::Size kDesignSize(480, 320);

// The names the store managers report, and the website store's mock mode.
inline const std::u16string kEpicStoreName = u"epic";
inline const std::u16string kWebsiteStoreName = u"quorvella";
inline const std::u16string kMockModeName = u"mock";
