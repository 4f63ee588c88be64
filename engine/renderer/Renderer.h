#pragma once
// Collects the draw requests nodes queue while the scene is visited, orders
// them, merges consecutive textured triangles of one material into one upload
// and few indexed draws, and runs every other request in order, all through
// DXRenderer. One per director; main thread only.
#include "engine/base/Mat4.h"
#include "engine/renderer/VertexFormats.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine2d {

class DXRenderer;
class GroupCommandManager;
class RenderCommand;
class TrianglesCommand;

class RenderQueue {
public:
    enum QUEUE_GROUP { GLOBALZ_NEG = 0, OPAQUE_3D = 1, TRANSPARENT_3D = 2, GLOBALZ_ZERO = 3, GLOBALZ_POS = 4, QUEUE_COUNT = 5 };

    void push_back(RenderCommand* command);
    size_t size() const;
    // Stable: negative and positive by ascending order, transparent 3D by descending depth.
    void sort();
    const std::vector<RenderCommand*>& getSubQueue(QUEUE_GROUP group) const { return commands_[group]; }
    void clear();

private:
    std::vector<RenderCommand*> commands_[QUEUE_COUNT];
};

class Renderer {
public:
    // Capacities of one upload, the device buffers' size.
    static constexpr int VBO_SIZE = 65536;
    static constexpr int INDEX_VBO_SIZE = 98304;
    static constexpr int BATCH_TRIAGCOMMAND_RESERVED_SIZE = 64;

    // Draws through this device renderer (the process's one by default).
    explicit Renderer(DXRenderer* device = nullptr);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The most recently made renderer: where group commands take their queue ids.
    static Renderer* getCurrent();

    void initGLView();
    void addCommand(RenderCommand* command);
    void addCommand(RenderCommand* command, int renderQueue);
    void pushGroup(int renderQueueId);
    void popGroup();
    int createRenderQueue();
    void render();
    void clear();
    void setDepthTest(bool enable);
    // The director's projection, passed along with every batch (the device ignores it).
    void setProjection(const Mat4& projection) { projection_ = projection; }

    void clearDrawStats() { drawnBatches_ = drawnVertices_ = 0; }
    void addDrawnBatches(int n) { drawnBatches_ += n; }
    void addDrawnVertices(int n) { drawnVertices_ += n; }
    int getDrawnBatches() const { return drawnBatches_; }
    int getDrawnVertices() const { return drawnVertices_; }
    bool isRendering() const { return isRendering_; }
    bool isDepthTestEnabled() const { return isDepthTestEnabled_; }
    GroupCommandManager* getGroupCommandManager() const { return groupCommandManager_; }
    // Commands refused because they exceed one upload's capacity.
    int getRefusedCommands() const { return refusedCommands_; }

private:
    struct TriangleBatch {
        TrianglesCommand* cmd;
        int indicesToDraw;
        int offset;
    };

    void visitRenderQueue(RenderQueue& queue);
    void processRenderCommand(RenderCommand* command);
    void drawBatchedTriangles();
    void fillVerticesAndIndices(const TrianglesCommand* cmd);
    DXRenderer* device() const;

    DXRenderer* device_;
    std::vector<int> commandGroupStack_;
    std::vector<RenderQueue> renderGroups_;
    std::vector<TrianglesCommand*> queuedTriangleCommands_;
    std::unique_ptr<TexturedVertex[]> verts_;
    std::unique_ptr<uint16_t[]> indices_;
    std::vector<TriangleBatch> triBatchesToDraw_;
    int filledVertex_ = 0;
    int filledIndex_ = 0;
    bool glViewAssigned_ = false;
    int drawnBatches_ = 0;
    int drawnVertices_ = 0;
    bool isRendering_ = false;
    bool isDepthTestEnabled_ = false;
    std::vector<int> visiting_; // queues on the visiting path, so a group cannot recurse forever
    int refusedCommands_ = 0;
    Mat4 projection_;
    GroupCommandManager* groupCommandManager_;
};

} // namespace engine2d
