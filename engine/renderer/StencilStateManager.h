#pragma once
// Stencil clipping as an OpenGL engine does it: each clipping level takes the
// next stencil bit, clears it with a full-window quad, draws its stencil and
// then tests against the bits of all levels up to its own. The graphics-library
// calls have no device behind them, so a clipping node does not clip on the
// screen; what is kept is the bookkeeping (recorded in a process-wide GL
// stencil record, readable through currentGlState). Main thread only.
#include <cstdint>

namespace engine2d {

class StencilStateManager {
public:
    // The graphics-library settings a level saves and puts back.
    struct GlState {
        bool stencilTest = false;
        uint32_t writeMask = 0xFFFFFFFF;
        int function = 519; // ALWAYS
        int reference = 0;
        uint32_t valueMask = 0xFFFFFFFF;
        int fail = 7680, depthFail = 7680, pass = 7680; // KEEP
        bool depthWrite = true;
        bool alphaTest = false;
        int alphaFunction = 519;
        float alphaReference = 1.0f;
    };

    StencilStateManager() = default;

    void onBeforeVisit();
    void onAfterDrawStencil();
    void onAfterVisit();

    void setAlphaThreshold(float threshold) { alphaThreshold_ = threshold; }
    float getAlphaThreshold() const { return alphaThreshold_; }
    void setInverted(bool inverted) { inverted_ = inverted; }
    bool isInverted() const { return inverted_; }
    uint32_t maskLayer() const { return maskLayer_; }
    uint32_t maskLayerLower() const { return maskLayerLower_; }

    // The process-wide level counter: -1 outside any clipping level.
    static int currentLayer();
    static const GlState& currentGlState();

private:
    void drawFullScreenQuadClearStencil();

    float alphaThreshold_ = 1.0f;
    bool inverted_ = false;
    GlState saved_;
    uint32_t maskLayer_ = 0;
    uint32_t maskLayerLower_ = 0;
};

} // namespace engine2d
