/*
 * Gives tests an initialised renderer whose device calls can be read back, starting from an empty
 * log.
 */
#pragma once
// A DXRenderer over a RecordingDevice the test keeps a pointer to.
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>

struct RecordedRenderer {
    engine2d::DXRenderer renderer;
    gfx::RecordingDevice* device = nullptr;

    explicit RecordedRenderer(int width = 64, int height = 64, bool withBuffers = true)
    {
        auto d = std::make_unique<gfx::RecordingDevice>();
        // Taken before the move below hands the device to the renderer, so the pointer is good
        // only while renderer keeps that device.
        device = d.get();
        EXPECT_TRUE(renderer.init(width, height, nullptr, std::move(d)));
        renderer.setFrameSize(static_cast<float>(width), static_cast<float>(height));
        if (withBuffers)
            renderer.createGeometryBuffers(engine2d::DXRenderer::kVertexBufferBytes, engine2d::DXRenderer::kMaxIndices);
        device->ClearLog();
    }
};
