#pragma once
// The abstract video target: where decoded frames (and the engine client's
// placeholder picture) leave the streaming engine, with the stream's display
// dimensions. The video target class implements the drawing.
//
// Threading: SetDimensions and DrawScreen come from the engine's threads,
// GetDimensions from any thread; "DisplayDimensions" guards the dimensions.
#include <cstdint>
#include <map>

#include "core/sync/CCritSect.h"
#include "session/targets/CCGDataDisplay.h"

class CVideoBuffer;
class CVideoBufferInfo;

// What a frame handed to DrawScreen is.
enum CGFrameKind : int {
    CG_FRAME_KIND_SOLID = 0,        // a decoded frame marked solid
    CG_FRAME_KIND_PLACEHOLDER = 1,  // the engine client's placeholder picture
    CG_FRAME_KIND_OTHER = 2,        // any other frame
};

class CCGDisplayBase {
public:
    CCGDisplayBase();
    virtual ~CCGDisplayBase();
    CCGDisplayBase(const CCGDisplayBase&) = delete;
    CCGDisplayBase& operator=(const CCGDisplayBase&) = delete;

    // An aspect of 0 or less becomes width / height.
    virtual void SetDimensions(uint32_t width, uint32_t height, float aspect);
    virtual void GetDimensions(uint32_t* width, uint32_t* height, float* aspect);
    // Stages a copy of the picture.
    virtual bool DrawScreen(CVideoBuffer& buffer, const int& frameKind) = 0;
    // A real frame (not the placeholder) has been drawn.
    virtual bool HasDrawnFirstFrame() = 0;

    // The display of a player (key 0 is player 0), created when missing.
    // Displays are never removed while the target lives, so the reference
    // stays valid; the map itself is guarded by "DataDisplays".
    CCGDataDisplay& GetDataDisplay(int player);
    // The display of a player, or null when none was created.
    CCGDataDisplay* FindDataDisplay(int player);

private:
    CCritSect m_dataDisplaysLock{"DataDisplays"};
    std::map<int, CCGDataDisplay> m_dataDisplays;

    CCritSect m_dimensionsLock{"DisplayDimensions"};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    float m_aspect = 0.0f;
};
