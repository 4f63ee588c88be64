#pragma once
// A growable array of quads sharing one texture, with a fixed index list,
// drawn in one indexed draw call (pixel program 1). Labels keep their glyphs
// in atlases; sprite batch nodes keep their sprites' quads here.
// Main thread only.
#include "engine/2d/TexturedQuad.h"
#include "engine/base/Ref.h"
#include "engine/renderer/BatchCommand.h"

#include <cstdint>
#include <string>

namespace engine2d {

class Texture2D;

class TextureAtlas : public Ref, public BatchCommand::Atlas {
public:
    // 16-bit indices reach 65536 vertices: 16384 quads of four. An atlas
    // never grows past this, so one draw addresses every quad it holds.
    static constexpr int kMaxQuads = 16384;

    // Null when the arrays cannot be had.
    static TextureAtlas* createWithTexture(Texture2D* texture, int capacity);
    TextureAtlas() = default;
    ~TextureAtlas() override;

    // False (no arrays, capacity 0) when allocation fails or the capacity is
    // outside 0 .. kMaxQuads.
    bool initWithTexture(Texture2D* texture, int capacity);
    virtual std::string getDescription() const;

    void drawAllQuads() override;
    // Draws quads start .. start + n - 1 (clamped to the quads in use).
    void drawNumberOfQuads(int n, int start = 0);
    int getTextureName() const override;

    // Each refuses (false, nothing changes) an index outside the range it
    // may touch: update 0 .. capacity - 1; insert 0 .. total quads, with
    // room left; remove 0 .. total quads - 1.
    bool updateQuad(const TexturedQuad* quad, int index);
    bool insertQuad(const TexturedQuad* quad, int index);
    bool removeQuadAt(int index);
    void removeAllQuads() { m_totalQuads = 0; }
    // False when the new capacity is outside 0 .. kMaxQuads (nothing
    // changes) or cannot be allocated (the atlas is then empty, capacity 0).
    bool resizeCapacity(int newCapacity);

    TexturedQuad* getQuadsForUpdate()
    {
        m_dirty = true;
        return m_quads;
    }
    const TexturedQuad* getQuads() const { return m_quads; }
    const uint16_t* getIndices() const { return m_indices; }
    void setTexture(Texture2D* texture);
    Texture2D* getTexture() const { return m_texture; }
    int getTotalQuads() const { return m_totalQuads; }
    int getCapacity() const { return m_capacity; }
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }

private:
    void fillIndices(int from);
    void freeArrays();

    uint16_t* m_indices = nullptr;     // C allocator block, 6 a quad of capacity
    bool m_dirty = false;
    int m_totalQuads = 0;
    int m_capacity = 0;
    Texture2D* m_texture = nullptr;    // retained
    TexturedQuad* m_quads = nullptr;   // C allocator block
};

} // namespace engine2d
