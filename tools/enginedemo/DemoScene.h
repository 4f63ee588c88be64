#pragma once
// The engine's test scene: a textured quad over the whole window (a 2 x 2
// checkerboard of red, green, blue and white, red at the top left), and a
// small yellow quad that moves across it one step per frame. Shared by the
// demo program, the window tests and the frame benchmark. Needs a running
// renderer (a view) before create.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/renderer/TrianglesCommand.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

namespace enginedemo {

// A rectangle of one texture, drawn as textured triangles (program 0).
class QuadNode : public engine2d::Node {
public:
    // width x height pixels of RGBA rows (top row first), shown over w x h points.
    static QuadNode* create(int texWidth, int texHeight, const std::vector<uint8_t>& rgba, float w, float h);
    ~QuadNode() override;
    void draw(engine2d::Renderer* renderer, const engine2d::Mat4& transform, uint32_t flags) override;
    int textureIndex() const { return m_texture; }
    // Replaces the texture's pixels (same size), as the game picture is updated.
    bool updatePixels(const std::vector<uint8_t>& rgba);

private:
    QuadNode() = default;
    int m_texture = 0;
    int m_texWidth = 0, m_texHeight = 0;
    engine2d::TexturedVertex m_verts[4];
    uint16_t m_indices[6] = {0, 1, 2, 3, 2, 1};
    engine2d::TrianglesCommand m_command;
};

class DemoScene : public engine2d::Scene {
public:
    // Over a width x height window (points).
    static DemoScene* create(float width, float height);
    void onBeforeFrame() override;
    QuadNode* background() const { return m_background; }
    QuadNode* mover() const { return m_mover; }
    // Called at the start of every frame, before the scene's own step.
    std::function<void()> onFrame;
    // Called after each swap (tests and the demo read back here).
    std::function<void()> afterSwap;
    void onAfterSwapBuffers() override
    {
        if (afterSwap)
            afterSwap();
    }

private:
    DemoScene() = default;
    QuadNode* m_background = nullptr;
    QuadNode* m_mover = nullptr;
    float m_width = 0, m_height = 0;
    uint32_t m_frames = 0;
};

// The checkerboard's colours, by quadrant of the window.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kTopLeft{255, 0, 0}, kTopRight{0, 255, 0}, kBottomLeft{0, 0, 255}, kBottomRight{255, 255, 255};

}  // namespace enginedemo
