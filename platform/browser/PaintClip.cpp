/*
 * Passes a painted frame to the client's render handler, cut down when it exceeds the view.
 * DeliverPaint asks for the view at each paint, then sends a fitting frame from the caller's
 * buffer and a larger one as ClipPaint's copy. Smaller frames are not padded.
 */
#include "platform/browser/PaintClip.h"

#include <algorithm>
#include <cstring>

bool ClipPaint(const uint8_t* pixels, int width, int height, int viewWidth, int viewHeight,
               std::vector<uint8_t>& clipped, int& outWidth, int& outHeight)
{
    if (!pixels || width <= 0 || height <= 0 || viewWidth <= 0 || viewHeight <= 0)
        return false;
    // Each side is cut by itself: 800x600 in a 640x700 view gives 640x600.
    outWidth = std::min(width, viewWidth);
    outHeight = std::min(height, viewHeight);
    clipped.resize(static_cast<size_t>(outWidth) * outHeight * 4);
    // Row by row, because the strides differ: in that example 3200 bytes in the source and 2560 in
    // the copy.
    for (int row = 0; row < outHeight; ++row)
        std::memcpy(clipped.data() + static_cast<size_t>(row) * outWidth * 4,
                    pixels + static_cast<size_t>(row) * width * 4, static_cast<size_t>(outWidth) * 4);
    return true;
}

void DeliverPaint(const CefRefPtr<CefClient>& client, const CefRefPtr<CefBrowser>& browser, const uint8_t* pixels,
                  int width, int height)
{
    if (!client)
        return;
    CefRefPtr<CefRenderHandler> render = client->GetRenderHandler();
    if (!render)
        return;
    CefRect view;
    render->GetViewRect(browser, view);
    // Null or empty paints fail this test too, and ClipPaint then refuses them.
    if (pixels && width > 0 && height > 0 && width <= view.width && height <= view.height) {
        // It fits: handed over as it is, without a copy on the main thread.
        const std::vector<CefRect> dirty{CefRect{0, 0, width, height}};
        render->OnPaint(browser, PET_VIEW, dirty, pixels, width, height);
        return;
    }
    std::vector<uint8_t> clipped;
    int w = 0;
    int h = 0;
    if (!ClipPaint(pixels, width, height, view.width, view.height, clipped, w, h))
        return;
    const std::vector<CefRect> dirty{CefRect{0, 0, w, h}};
    render->OnPaint(browser, PET_VIEW, dirty, clipped.data(), w, h);
}
