/*
 * Collects draw commands into numbered queues and draws them in one pass. addCommand() files a
 * command under the group on top of the stack; render() sorts the queues, walks queue 0, enters
 * other queues where a group command stands, then empties them all. Triangle commands are held
 * back and merged by drawBatchedTriangles(); the other handled kinds force that flush first, so
 * the drawing order is kept. filledVertex_ and filledIndex_ serve two phases: room reserved while
 * queuing, then write positions while filling.
 */
#include "engine/renderer/Renderer.h"

#include "engine/renderer/BatchCommand.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/renderer/Primitive.h"
#include "engine/renderer/PrimitiveCommand.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/TrianglesCommand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace engine2d {

namespace {
// The renderer constructed last; group commands made without a manager get theirs through it.
Renderer* g_current = nullptr;
constexpr size_t kInitialBatches = 500;
} // namespace

// The sign of the global order decides first, so a 3D command with order -1 lands in GLOBALZ_NEG
// and is sorted by order, not by depth. Only at order 0 are 3D commands kept apart.
void RenderQueue::push_back(RenderCommand* command)
{
    const float z = command->getGlobalOrder();
    if (z < 0)
        commands_[GLOBALZ_NEG].push_back(command);
    else if (z > 0)
        commands_[GLOBALZ_POS].push_back(command);
    else if (command->is3D())
        commands_[command->isTransparent() ? TRANSPARENT_3D : OPAQUE_3D].push_back(command);
    else
        commands_[GLOBALZ_ZERO].push_back(command);
}

size_t RenderQueue::size() const
{
    size_t n = 0;
    for (const auto& list : commands_)
        n += list.size();
    return n;
}

// Stable sorts keep commands of equal order or depth as they were added. Transparent 3D runs from
// the largest depth down, 10 before 3, so that smaller depths blend over larger ones. The opaque
// 3D and order 0 lists stay in the order of adding.
void RenderQueue::sort()
{
    auto byOrder = [](const RenderCommand* a, const RenderCommand* b) { return a->getGlobalOrder() < b->getGlobalOrder(); };
    std::stable_sort(commands_[GLOBALZ_NEG].begin(), commands_[GLOBALZ_NEG].end(), byOrder);
    std::stable_sort(commands_[GLOBALZ_POS].begin(), commands_[GLOBALZ_POS].end(), byOrder);
    std::stable_sort(commands_[TRANSPARENT_3D].begin(), commands_[TRANSPARENT_3D].end(),
                     [](const RenderCommand* a, const RenderCommand* b) { return a->getDepth() > b->getDepth(); });
}

void RenderQueue::clear()
{
    for (auto& list : commands_)
        list.clear();
}

void Renderer::FreeDeleter::operator()(void* p) const { std::free(p); }

Renderer::Renderer(DXRenderer* device)
    : device_(device),
      verts_(static_cast<TexturedVertex*>(std::malloc(sizeof(TexturedVertex) * VBO_SIZE))),
      indices_(static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * INDEX_VBO_SIZE)))
{
    // Queue 0 and its entry on the stack exist from the start, so addCommand() has a group to read
    // and render() can visit renderGroups_[0].
    commandGroupStack_.push_back(0);
    renderGroups_.emplace_back();
    queuedTriangleCommands_.reserve(BATCH_TRIAGCOMMAND_RESERVED_SIZE);
    triBatchesToDraw_.reserve(kInitialBatches);
    groupCommandManager_ = new GroupCommandManager(this);
    g_current = this;
}

Renderer::~Renderer()
{
    // A renderer made later may have taken over as current, and must then stay so.
    if (g_current == this)
        g_current = nullptr;
    // Group commands may outlive the renderer; they keep the manager, which no longer makes queues.
    groupCommandManager_->detach();
    groupCommandManager_->release();
}

Renderer* Renderer::getCurrent() { return g_current; }

DXRenderer* Renderer::device() const { return device_ ? device_ : DXRenderer::getInstance(); }

void Renderer::initGLView()
{
    if (!verts_ || !indices_)
        return; // without its scratch arrays the renderer draws nothing
    device()->createGeometryBuffers(DXRenderer::kVertexBufferBytes, INDEX_VBO_SIZE);
    glViewAssigned_ = true;
}

void Renderer::addCommand(RenderCommand* command) { addCommand(command, commandGroupStack_.back()); }

// A null command or an unknown queue id is dropped silently. pushGroup() does not check its id, so
// a bad one shows up here as commands that are not drawn.
void Renderer::addCommand(RenderCommand* command, int renderQueue)
{
    if (!command || renderQueue < 0 || renderQueue >= static_cast<int>(renderGroups_.size()))
        return;
    renderGroups_[static_cast<size_t>(renderQueue)].push_back(command);
}

void Renderer::pushGroup(int renderQueueId) { commandGroupStack_.push_back(renderQueueId); }

void Renderer::popGroup()
{
    if (commandGroupStack_.size() > 1) // queue 0 stays at the bottom
        commandGroupStack_.pop_back();
}

// Ids are positions in renderGroups_, so the first queue made here is 1. Growing the vector can
// move the queues: ids stay good, references to a queue do not.
int Renderer::createRenderQueue()
{
    renderGroups_.emplace_back();
    return static_cast<int>(renderGroups_.size()) - 1;
}

void Renderer::setDepthTest(bool enable)
{
    RenderState::StateBlock* d = RenderState::StateBlock::getDefault();
    d->setDepthTest(enable);
    if (enable)
        d->setDepthFunction(RenderState::StateBlock::kLequal);
    // Read again by visitRenderQueue(), which sets depth test and depth write from it for the
    // lists that are not 3D.
    isDepthTestEnabled_ = enable;
}

void Renderer::clear() { RenderState::StateBlock::getDefault()->setDepthWrite(false); }

void Renderer::render()
{
    isRendering_ = true;
    if (glViewAssigned_) {
        for (RenderQueue& q : renderGroups_)
            q.sort();
        visitRenderQueue(renderGroups_[0]);
    }
    // Also done when no view is assigned: the queues hold plain pointers, which must not survive
    // the pass.
    for (RenderQueue& q : renderGroups_)
        q.clear();
    queuedTriangleCommands_.clear();
    filledVertex_ = filledIndex_ = 0;
    // Every command of this pass has been drawn: index arrays that quad
    // commands outgrew can go now, not while commands still point into them.
    QuadCommand::releaseRetiredIndexArrays();
    isRendering_ = false;
}

void Renderer::visitRenderQueue(RenderQueue& queue)
{
    // Worked out before any command runs, while the reference still points into renderGroups_;
    // from here on only the id is used.
    const int id = static_cast<int>(&queue - renderGroups_.data());
    if (std::find(visiting_.begin(), visiting_.end(), id) != visiting_.end())
        return; // a group that leads back to a queue being visited would never end
    visiting_.push_back(id);
    RenderState::StateBlock* d = RenderState::StateBlock::getDefault();
    for (int g = 0; g < RenderQueue::QUEUE_COUNT; ++g) {
        const auto group = static_cast<RenderQueue::QUEUE_GROUP>(g);
        // Copied, and the queue looked up by id: a command may queue more
        // commands or make queues (moving the queue list) while this runs.
        const std::vector<RenderCommand*> list = renderGroups_[static_cast<size_t>(id)].getSubQueue(group);
        if (list.empty())
            continue;
        // The default render state for the list: recorded, never read by the device.
        if (group == RenderQueue::OPAQUE_3D) {
            d->setDepthTest(true);
            d->setDepthWrite(true);
            d->setBlend(false);
            d->setCullFace(true);
        } else if (group == RenderQueue::TRANSPARENT_3D) {
            d->setDepthTest(true);
            d->setDepthWrite(false);
            d->setBlend(true);
            d->setCullFace(true);
        } else {
            d->setDepthTest(isDepthTestEnabled_);
            d->setDepthWrite(isDepthTestEnabled_);
            d->setBlend(true);
            d->setCullFace(false);
        }
        for (RenderCommand* c : list)
            processRenderCommand(c);
        // Flushed here so that the next list's triangles cannot join a batch from this one.
        drawBatchedTriangles();
    }
    visiting_.pop_back();
}

void Renderer::processRenderCommand(RenderCommand* command)
{
    // The tag alone picks the cast, so a command class must set the type_ that matches it.
    switch (command->getType()) {
    case RenderCommand::Type::TRIANGLES_COMMAND: {
        auto* cmd = static_cast<TrianglesCommand*>(command);
        const int v = cmd->getVertexCount(), i = cmd->getIndexCount();
        // One command larger than an upload would overflow the arrays.
        if (v < 0 || i < 0 || v > VBO_SIZE || i > INDEX_VBO_SIZE || (v > 0 && !cmd->getVertices()) ||
            (i > 0 && !cmd->getIndices())) {
            ++refusedCommands_;
            break;
        }
        // These counts are reservations. If the new command does not fit, the waiting ones are
        // drawn and the counts return to 0; the size check above ensures that it then fits alone.
        if (filledVertex_ + v > VBO_SIZE || filledIndex_ + i > INDEX_VBO_SIZE)
            drawBatchedTriangles();
        queuedTriangleCommands_.push_back(cmd);
        filledVertex_ += v;
        filledIndex_ += i;
        break;
    }
    case RenderCommand::Type::CUSTOM_COMMAND:
        drawBatchedTriangles();
        static_cast<CustomCommand*>(command)->execute();
        break;
    case RenderCommand::Type::BATCH_COMMAND:
        drawBatchedTriangles();
        static_cast<BatchCommand*>(command)->execute();
        break;
    case RenderCommand::Type::GROUP_COMMAND: {
        drawBatchedTriangles();
        const int id = static_cast<GroupCommand*>(command)->getRenderQueueID();
        if (id >= 0 && id < static_cast<int>(renderGroups_.size()))
            visitRenderQueue(renderGroups_[static_cast<size_t>(id)]);
        break;
    }
    case RenderCommand::Type::MESH_COMMAND:
        // Its OpenGL path has no device behind it.
        drawBatchedTriangles();
        break;
    case RenderCommand::Type::PRIMITIVE_COMMAND: {
        drawBatchedTriangles();
        auto* cmd = static_cast<PrimitiveCommand*>(command);
        cmd->execute(); // GL only: records state, draws nothing
        if (const Primitive* p = cmd->getPrimitive()) {
            ++drawnBatches_;
            drawnVertices_ += p->getCount() > 0 ? p->getCount() : 0;
        }
        break;
    }
    default:
        break;
    }
}

// Has no bounds check of its own: processRenderCommand() has already limited the totals to the
// size of both arrays.
void Renderer::fillVerticesAndIndices(const TrianglesCommand* cmd)
{
    const Mat4& m = cmd->getModelView();
    const TexturedVertex* src = cmd->getVertices();
    TexturedVertex* dst = verts_.get() + filledVertex_;
    const int n = cmd->getVertexCount();
    // Transformed once here so that every batch draws with an identity model-view.
    for (int k = 0; k < n; ++k) {
        TexturedVertex v = src[k];
        const float x = v.x, y = v.y, z = v.z;
        // The matrix is column-major with its translation in elements 12 to 14; w is taken as 1,
        // and the other vertex fields pass through unchanged.
        v.x = m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12];
        v.y = m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13];
        v.z = m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14];
        dst[k] = v;
    }
    const uint16_t* idx = cmd->getIndices();
    uint16_t* out = indices_.get() + filledIndex_;
    const int ni = cmd->getIndexCount();
    // Indices are local to their command: with 4 vertices already filled, a quad's 0 1 2 3 2 1
    // becomes 4 5 6 7 6 5.
    for (int k = 0; k < ni; ++k)
        out[k] = static_cast<uint16_t>(filledVertex_ + idx[k]);
    filledVertex_ += n;
    filledIndex_ += ni;
}

void Renderer::drawBatchedTriangles()
{
    if (queuedTriangleCommands_.empty())
        return;
    // The counts turn from reserved totals into write positions: filling starts over at 0 and
    // climbs to the same totals.
    filledVertex_ = filledIndex_ = 0;
    triBatchesToDraw_.clear();
    triBatchesToDraw_.push_back({nullptr, 0, 0});
    const TrianglesCommand* previous = nullptr;
    bool first = true;
    for (TrianglesCommand* cmd : queuedTriangleCommands_) {
        fillVerticesAndIndices(cmd);
        TriangleBatch& current = triBatchesToDraw_.back();
        if (cmd->isSkipBatching()) {
            if (first) {
                current = {cmd, cmd->getIndexCount(), current.offset};
            } else {
                // The new offset is where the previous batch ends. The push may reallocate the
                // list, so current must not be used after it.
                triBatchesToDraw_.push_back({cmd, cmd->getIndexCount(), current.offset + current.indicesToDraw});
            }
            // With no previous material, the next command cannot join this batch and opens its
            // own.
            previous = nullptr;
        } else if (first || (previous && previous->sameMaterial(*cmd))) {
            // Consecutive commands of one material share a draw: two quads of material A, then one
            // of B, give 12 indices at offset 0 and 6 at offset 12.
            current.indicesToDraw += cmd->getIndexCount();
            current.cmd = cmd;
            if (first)
                previous = cmd;
        } else {
            triBatchesToDraw_.push_back({cmd, cmd->getIndexCount(), current.offset + current.indicesToDraw});
            previous = cmd;
        }
        first = false;
    }

    DXRenderer* dx = device();
    dx->uploadGeometry(verts_.get(), indices_.get(), filledVertex_, filledIndex_, sizeof(TexturedVertex));
    const Mat4 identity;
    const float white[4] = {1, 1, 1, 1};
    for (const TriangleBatch& b : triBatchesToDraw_) {
        if (!b.cmd || b.indicesToDraw <= 0)
            continue;
        const GLProgramState* state = b.cmd->getGLProgramState();
        const GLProgram* program = state ? state->getGLProgram() : nullptr;
        // Shader 4 is used only for the program named planar; no state, no program or another name
        // gives 0.
        dx->useShader(program && program->name == "planar" ? 4 : 0);
        dx->setConstants(identity, projection_, white);
        dx->bindTexture(b.cmd->getTextureID());
        dx->drawIndexed(b.indicesToDraw, b.offset);
        ++drawnBatches_;
        // Counts indices, so a quad adds 6 rather than 4.
        drawnVertices_ += b.indicesToDraw;
    }
    queuedTriangleCommands_.clear();
    filledVertex_ = filledIndex_ = 0;
}

} // namespace engine2d
