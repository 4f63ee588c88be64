#pragma once
// Hands a paint to the client's render handler within the view it reported:
// a buffer larger than the view (a resize still in flight) is cut to the
// view's top-left part, so the client never copies more than its texture holds.
#include <cstdint>
#include <vector>

#include "platform/browser/CefHandlers.h"

// Clips a tightly packed BGRA buffer to at most viewWidth x viewHeight.
// Returns false (nothing to paint) for an empty or malformed buffer.
bool ClipPaint(const uint8_t* pixels, int width, int height, int viewWidth, int viewHeight,
               std::vector<uint8_t>& clipped, int& outWidth, int& outHeight);

void DeliverPaint(const CefRefPtr<CefClient>& client, const CefRefPtr<CefBrowser>& browser, const uint8_t* pixels,
                  int width, int height);
