#pragma once
// Draws a whole texture atlas in its place, after the queued triangles.
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/TrianglesCommand.h"

namespace engine2d {

class GLProgram;

class BatchCommand : public RenderCommand {
public:
    // What the texture atlas offers this command (the atlas lives above the renderer).
    class Atlas {
    public:
        virtual ~Atlas() = default;
        virtual int getTextureName() const = 0;
        virtual void drawAllQuads() = 0;
    };

    BatchCommand() { type_ = Type::BATCH_COMMAND; }
    void init(float globalOrder, GLProgram* program, BlendFunc blend, Atlas* atlas, const Mat4& modelView,
              uint32_t flags);
    // Records the program, texture and blend factors, then draws the atlas.
    void execute();

private:
    int textureId_ = 0;
    GLProgram* program_ = nullptr;
    BlendFunc blend_;
    Atlas* atlas_ = nullptr;
    Mat4 modelView_;
};

} // namespace engine2d
