#pragma once
// Runs a function in the command's place; queued triangles are drawn first.
#include "engine/renderer/RenderCommand.h"

#include <functional>

namespace engine2d {

class CustomCommand : public RenderCommand {
public:
    CustomCommand() { type_ = Type::CUSTOM_COMMAND; }
    void init(float globalOrder) { globalOrder_ = globalOrder; }
    void init(float globalOrder, const Mat4& modelView, uint32_t flags) { RenderCommand::init(globalOrder, modelView, flags); }
    void execute() const
    {
        if (func)
            func();
    }

    std::function<void()> func;
};

} // namespace engine2d
