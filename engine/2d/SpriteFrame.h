#pragma once
// A rectangle of a texture with its trim offset and untrimmed size, in points
// and in pixels; a sprite can be set from one and describe itself as one.
// Main thread only.
#include "engine/2d/SpriteGeometry.h"
#include "engine/base/Rect.h"
#include "engine/base/Ref.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

#include <string>

namespace engine2d {

class Texture2D;

class SpriteFrame : public Ref {
public:
    // Autoreleased; null when it cannot be made.
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rectInPixels, bool rotated,
                                          const Vec2& offsetInPixels, const Size& untrimmedSizeInPixels);
    SpriteFrame() = default;
    ~SpriteFrame() override;

    // Points are pixels divided by the content scale factor. Always true.
    bool initWithTexture(Texture2D* texture, const Rect& rectInPixels, bool rotated, const Vec2& offsetInPixels,
                         const Size& untrimmedSizeInPixels);
    // A new autoreleased frame from the same texture, rect, offset and size,
    // with a copy of the geometry; no anchor point or centre rect.
    SpriteFrame* clone() const;

    // The texture, or when there is none but a file name, the texture loaded
    // from that file (returned, not kept).
    Texture2D* getTexture() const;
    void setTextureFileName(const std::string& name) { m_textureFilename = name; }

    const Rect& getRect() const { return m_rect; }
    const Rect& getRectInPixels() const { return m_rectInPixels; }
    const Vec2& getOffset() const { return m_offset; }
    const Vec2& getOffsetInPixels() const { return m_offsetInPixels; }
    const Size& getOriginalSize() const { return m_originalSize; }
    const Size& getOriginalSizeInPixels() const { return m_originalSizeInPixels; }
    bool isRotated() const { return m_rotated; }
    const Vec2& getAnchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(const Vec2& anchor) { m_anchorPoint = anchor; }
    bool hasAnchorPoint() const { return m_anchorPoint.x == m_anchorPoint.x; } // NaN means none
    const Rect& getCenterRect() const { return m_centerRect; }
    void setCenterRectInPixels(const Rect& rect);
    bool hasCenterRect() const { return m_centerRect.origin.x == m_centerRect.origin.x; }
    const SpriteGeometry& getPolygonInfo() const { return m_polygonInfo; }
    void setPolygonInfo(const SpriteGeometry& info) { m_polygonInfo = info; }
    bool hasPolygonInfo() const { return m_polygonInfo.vertexCount != 0; }

private:
    Vec2 m_offset;
    Vec2 m_anchorPoint;
    Size m_originalSize;
    Rect m_rectInPixels;
    bool m_rotated = false;
    Rect m_rect;
    Rect m_centerRect;
    Vec2 m_offsetInPixels;
    Size m_originalSizeInPixels;
    Texture2D* m_texture = nullptr; // retained
    std::string m_textureFilename;
    SpriteGeometry m_polygonInfo;
};

} // namespace engine2d
