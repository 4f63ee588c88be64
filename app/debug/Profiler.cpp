/*
 * Records session figures sample by sample and draws them as scrolling graphs on a draggable
 * panel. Build makes the nodes and starts the recording; Sample then stores a frame, refreshes the
 * entries and moves the scrubber, while touches and buttons change the cursor, zoom, mode and
 * pause state that the next Sample reads. The panel is one tree in which groups, entry bars and
 * toolbar hang on one another, so expanding a group means relinking whatever comes below it. Nodes
 * are retained through Keep and let go together in ReleaseNodes. Teardown saves the recording
 * before it clears the data.
 */
#include "app/debug/Profiler.h"

#include <algorithm>
#include <cstdio>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/log/CGLog.h"
#include "core/text/Hashes.h"
#include "core/os/osa_time.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/scene/NodeBounds.h"
#include "engine/scene/Touch.h"
#include "engine/ui/Button.h"

using engine2d::Label;
using engine2d::Node;
using engine2d::Sprite;
using engine2d::Texture2D;
using engine2d::Vec2;
using ButtonNode = engine2d::ui::Button;

namespace {

// A left or right press shorter than this moves the cursor by one column on release; a longer one
// scrolls from Sample while it lasts.
constexpr uint64_t kTapMs = 250;

// Engine buttons and sprites made straight from a file need the file: a
// missing one abandons the build rather than drawing an empty panel.
bool HasImage(const char* image)
{
    if (engine2d::FileUtils::getInstance()->fileExists(image))
        return true;
    CGLog(3, "Profiler: image %s missing", image);
    return false;
}

Sprite* SpriteFromFile(const char* image) { return HasImage(image) ? Sprite::createWithFile(image) : nullptr; }

// The caller receives the one reference that new created and must release it. Null means that
// allocation or initialisation failed, and nothing is left to free.
Texture2D* MakeTexture(const std::vector<uint8_t>& picture, int width, int height)
{
    auto* texture = new (std::nothrow) Texture2D();
    if (!texture)
        return nullptr;
    if (!texture->initWithData(picture.data(), static_cast<ssize_t>(picture.size()),
                               Texture2D::PixelFormat::RGBA8888, width, height,
                               engine2d::Size(static_cast<float>(width), static_cast<float>(height)))) {
        texture->release();
        return nullptr;
    }
    return texture;
}

void Upload(Texture2D* texture, const std::vector<uint8_t>& picture, int width, int height)
{
    if (texture)
        texture->updateWithData(picture.data(), 0, 0, width, height, picture.size());
}

}  // namespace

ProfilerServices ProfilerServices::Engine()
{
    ProfilerServices services;
    services.nowMs = [] { return osa_get_time_ms(); };
    services.localDate = [](struct tm* out) { GetLocalTimeNow(out); };
    services.folder = [] { return engine2d::FileUtils::getInstance()->getWritablePath(); };
    services.clipboard = [](const std::string& text) {
        if (auto* view = engine2d::Director::getInstance()->getOpenGLView())
            view->setClipboardString(text.c_str());
    };
    return services;
}

// Kinds 1 and 2 print milliseconds, 3 and 4 frames per second, 7 a percentage, and other kinds the
// bare number, apart from the protocol slot. A value of 45 reads "45ms" for kind 1 and "45%" for
// kind 7.
std::string ProfilerEntry::ValueText(const uint32_t* frame) const
{
    const uint32_t v = frame[row->slot];
    char text[64];
    switch (row->kind) {
    case 1:
    case 2:
        std::snprintf(text, sizeof(text), "%ums", v);
        break;
    case 3:
    case 4:
        std::snprintf(text, sizeof(text), "%ufps", v);
        break;
    case 7:
        std::snprintf(text, sizeof(text), "%u%%", v);
        break;
    default:
        // The protocol is read from the frame, so a loaded recording names its own.
        if (row->slot == 17)
            std::snprintf(text, sizeof(text), "%s", v == 1 ? "RTP" : "TCP");
        else
            std::snprintf(text, sizeof(text), "%u", v);
        break;
    }
    return text;
}

void ProfilerEntry::Update(uint32_t counter, bool paused, const uint32_t* frame)
{
    // Text is refreshed on every third count, staggered by index to spread the label work: entry 4
    // updates at counts 1, 4, 7. Kinds 2 and 5 refresh on each call.
    if ((counter % 3 == static_cast<uint32_t>(index % 3) || row->kind == 2 || row->kind == 5) && value)
        value->setString(ValueText(frame));
    // While paused the number still follows the scrubber, but the picture must stay put, or the
    // history under the cursor would slide away.
    if (paused)
        return;
    // The shift frees the rightmost column for the newest value, so it has to come before the
    // draw.
    ShiftPictureLeft(picture.data(), kGraphWidth, kGraphHeight);
    DrawColumn(kGraphWidth - 1, frame[row->slot]);
    Upload(texture, picture, kGraphWidth, kGraphHeight);
    // For these two kinds the slots right after the value hold its minimum and maximum.
    if ((row->kind == 4 || row->kind == 7) && minMax) {
        char text[64];
        std::snprintf(text, sizeof(text), "Min %u, Max %u", frame[row->slot + 1], frame[row->slot + 2]);
        minMax->setString(text);
    }
}

void ProfilerEntry::DrawColumn(int x, uint32_t value)
{
    DrawGraphColumn(picture.data(), x, value, row->kind, row->min, row->max);
}

Profiler::Profiler(ProfilerServices services) : m_services(std::move(services)) {}

Profiler::~Profiler() { ReleaseNodes(); }

// Takes one reference of the panel's own and remembers it for ReleaseNodes, so the raw pointers
// stay valid even while a node is detached from the scene. Null passes through, which lets callers
// wrap a creation call directly and test the result.
template <typename T>
T* Profiler::Keep(T* node)
{
    if (node) {
        node->retain();
        m_kept.push_back(node);
    }
    return node;
}

// The image is checked first, and null is returned when it is missing. The callback captures this,
// and all buttons made here share OnButton, which tells them apart by sender pointer.
ButtonNode* Profiler::MakeButton(const char* image, const char* name, bool zoom)
{
    ButtonNode* button = HasImage(image) ? Keep(ButtonNode::create(image)) : nullptr;
    if (!button)
        return nullptr;
    button->setName(name);
    button->setPressZoomEnabled(zoom);
    button->setTouchEventCallback([this](engine2d::Ref* sender, engine2d::ui::Widget::TouchEventType type) {
        OnButton(sender, static_cast<int>(type));
    });
    return button;
}

// The returned label is not retained here: its parent keeps it alive, and a caller that stores the
// pointer wraps the call in Keep.
Label* Profiler::MakeLabel(const std::string& text, float size, Node* parent, float x, float y, int z)
{
    Label* label = CreateNativeLabel(text, 0, size, "", engine2d::Size(), engine2d::TextHAlignment::LEFT,
                                     engine2d::TextVAlignment::BOTTOM);
    if (!label)
        return nullptr;
    label->setTextColor(engine2d::Color4B(255, 255, 255, 255));
    label->setAnchorPoint(Vec2(0, 0));
    label->setPosition(x, y);
    if (parent)
        parent->addChild(label, z);
    return label;
}

// The result is a height, not a row count: 32 for each group bar plus 32 for each entry of an
// expanded group. Three groups with one expanded to five entries give 96 + 160 = 256.
int Profiler::Rows() const
{
    int rows = 0;
    for (const auto& group : m_groups)
        rows += 32 + (group.expanded ? 32 * static_cast<int>(group.entries.size()) : 0);
    return rows;
}

// Looks a button up by the short keys below, not by node name, since pause and play share one node
// name. An unknown key gives null.
ButtonNode* Profiler::Button(const std::string& name) const
{
    const std::pair<const char*, ButtonNode*> buttons[] = {
        {"pause", m_pause},   {"play", m_play},   {"mode", m_modeButton}, {"left", m_left},
        {"right", m_right},   {"file", m_fileSelect}, {"zoom", m_zoomButton}, {"scale", m_scaleButton},
        {"close", m_close},   {"desktop", m_desktop}, {"lagMode", m_lagModeButton}};
    for (const auto& [key, button] : buttons)
        if (name == key)
            return button;
    return nullptr;
}

bool Profiler::Build(NativeUIRoot& root, const engine2d::Size& visible)
{
    // The title bar pointer doubles as the built flag, so a repeated call changes nothing and
    // restarts no recording.
    if (m_titleBar)
        return true;
    if (!BuildNodes(visible)) {
        CGLog(3, "Profiler not built: an image is missing");
        ReleaseNodes();
        // The groups hold raw pointers to nodes that were just released, so they must go as well
        // before another attempt.
        m_groups.clear();
        return false;
    }
    root.AddChildLayer(m_titleBar, 100, "");
    root.AddChildLayer(m_desktop, 100, "");
    m_data.Start(m_services.nowMs());
    // Groups start collapsed; this opens one of them. It has to wait until BuildNodes has made the
    // toolbar, because expanding relinks the buttons below.
    for (auto& group : m_groups)
        if (std::string(group.row->name) == "CG Engine")
            ToggleExpanded(group);
    SetMode(0);
    return true;
}

// Creates the whole tree and returns false at the first essential node that cannot be made. The
// partial tree is left for Build to release; value and name labels are optional and may be null.
bool Profiler::BuildNodes(const engine2d::Size& visible)
{
    m_titleBar = Keep(CreateNativeSprite("profilerTitleBar.png"));
    if (!m_titleBar)
        return false;
    m_titleBar->setName("profilerTitleBar");
    m_titleBar->setAnchorPoint(Vec2(0, 0));
    m_titleBar->setPosition(32, visible.height - 48);
    MakeLabel("Profiler", 16, m_titleBar, 16, 6, 100);

    // Groups and their entries; each group's button hangs on the one before.
    Node* previousGroup = m_titleBar;
    ProfilerGroup* group = nullptr;
    m_groups.reserve(3);
    for (const auto& row : kProfilerRows) {
        // A negative slot marks a group heading, and the rows after it become its entries. The
        // table must begin with a heading, because group is null until then.
        if (row.slot < 0) {
            m_groups.push_back({});
            group = &m_groups.back();
            group->row = &row;
            group->index = static_cast<int>(m_groups.size()) - 1;
            group->button = HasImage("profilerGroupBar.png") ? Keep(ButtonNode::create("profilerGroupBar.png")) : nullptr;
            group->extension = Keep(SpriteFromFile("profilerGroupBar.png"));
            if (!group->button || !group->extension)
                return false;
            group->button->setPressZoomEnabled(false);
            // The index is captured rather than the group's address, so the callback finds the
            // group in m_groups at the time of the touch.
            const int groupIndex = group->index;
            group->button->setTouchEventCallback(
                [this, groupIndex](engine2d::Ref*, engine2d::ui::Widget::TouchEventType type) {
                    OnGroupButton(m_groups[static_cast<size_t>(groupIndex)], static_cast<int>(type));
                });
            group->button->setAnchorPoint(Vec2(0, 1));
            previousGroup->addChild(group->button, 100);
            // Zero width hides the extension at zoom 1; the zoom button later stretches it to back
            // the wider graphs.
            group->extension->setScale(0, 1);
            group->extension->setFlippedX(true);
            group->button->addChild(group->extension, 1);
            MakeLabel(row.name, 16, group->button, 16, 6, 100);
            previousGroup = group->button;
            continue;
        }
        ProfilerEntry entry;
        entry.row = &row;
        entry.index = static_cast<int>(group->entries.size());
        entry.bar = Keep(SpriteFromFile("profilerEntryBar.png"));
        if (!entry.bar)
            return false;
        entry.bar->setName("profilerEntryBar");
        entry.bar->setAnchorPoint(Vec2(0, 1));
        // Entry bars form a chain, each on the one before. The first is left without a parent, so
        // the group starts collapsed until ToggleExpanded attaches it.
        if (!group->entries.empty())
            group->entries.back().bar->addChild(entry.bar, 100);
        if (Label* name = MakeLabel(row.name, 12, entry.bar, 16, 8, 100))
            name->setName("debugGraph");
        entry.value = Keep(MakeLabel("60", 12, entry.bar, 148, 8, 100));
        if (entry.value)
            entry.value->setName("debugGraph");
        // Four bytes per pixel, matching the RGBA8888 texture made from it. The picture stays in
        // memory because later columns are drawn there and then uploaded.
        entry.picture.assign(size_t{kGraphWidth} * kGraphHeight * 4, 0);
        FillGraphPicture(entry.picture.data());
        entry.texture = Keep(MakeTexture(entry.picture, kGraphWidth, kGraphHeight));
        if (entry.texture)
            entry.texture->release();  // Keep holds the one reference
        entry.graph = entry.texture ? Keep(Sprite::createWithTexture(entry.texture)) : nullptr;
        if (!entry.graph)
            return false;
        entry.graph->setName("debugGraph");
        entry.graph->setAnchorPoint(Vec2(0, 0));
        entry.graph->setPosition(192, 0);
        entry.bar->addChild(entry.graph, 100);
        if (row.kind == 4 || row.kind == 7) {
            entry.minMax = Keep(MakeLabel("", 12, entry.bar, 195, 13, 100));
            if (entry.minMax)
                entry.minMax->setName("debugGraph");
        }
        group->entries.push_back(std::move(entry));
    }

    // The toolbar hangs below the last group; play waits outside the graph.
    m_pause = MakeButton("profilerPause.png", "profilerPlay", true);
    m_play = MakeButton("profilerPlay.png", "profilerPlay", true);
    m_modeButton = MakeButton("profilerMode.png", "profilerMode", true);
    m_left = MakeButton("profilerLeft.png", "profilerLeft", true);
    m_right = MakeButton("profilerRight.png", "profilerRight", true);
    m_fileSelect = MakeButton("profilerFileSelect.png", "profilerFileSelect", true);
    m_zoomButton = MakeButton("profilerMinimised.png", "profilerMinimised", true);
    m_scaleButton = MakeButton("profilerScale.png", "profilerScale", true);
    m_close = MakeButton("profilerClose.png", "profilerClose", true);
    m_desktop = MakeButton("profilerDesktop.png", "profilerDesktop", true);
    m_lagModeButton = MakeButton("profilerMode.png", "profilerMode", true);
    if (!m_pause || !m_play || !m_modeButton || !m_left || !m_right || !m_fileSelect || !m_zoomButton ||
        !m_scaleButton || !m_close || !m_desktop || !m_lagModeButton)
        return false;
    m_pause->setAnchorPoint(Vec2(0, 1));
    m_play->setAnchorPoint(Vec2(0, 1));
    m_groups.back().button->addChild(m_pause, 100);
    // The other tools hang in a chain from the mode button, so TogglePause can carry all of them
    // between pause and play by moving that one button.
    ButtonNode* chain[] = {m_modeButton, m_left, m_right, m_fileSelect};
    Node* parent = m_pause;
    for (ButtonNode* button : chain) {
        // A negative anchor pushes the button right by its own width, which places it beside its
        // parent without a measured position.
        button->setAnchorPoint(Vec2(-1, 0));
        parent->addChild(button, 100);
        parent = button;
    }
    m_zoomButton->setAnchorPoint(Vec2(-13, 0));
    m_titleBar->addChild(m_zoomButton, 100);
    m_scaleButton->setAnchorPoint(Vec2(-14, 0));
    m_titleBar->addChild(m_scaleButton, 100);
    m_close->setAnchorPoint(Vec2(-1, 0));
    m_scaleButton->addChild(m_close, 100);

    m_scrubber = Keep(CreateNativeSprite("profilerScrubber.png"));
    if (!m_scrubber)
        return false;
    m_scrubber->setName("profilerScrubber");
    m_scrubber->setAnchorPoint(Vec2(0, 1));
    m_scrubber->setPosition(0, 0);
    // The scrubber appears only while paused; Sample sets its visibility, place and height.
    m_scrubber->setVisible(false);
    m_titleBar->addChild(m_scrubber, 100);
    m_timeLabel = Keep(MakeLabel("Profiler", 16, m_scrubber, 2, 0, 1));

    m_desktop->setPosition(64, 64);
    m_desktop->setVisible(false);
    m_desktop->setScale(0.5f);

    m_lagPicture.assign(size_t{kLagWidth} * kLagHeight * 4, 0);
    // The background is painted before the texture is made, so the first upload already shows an
    // empty graph.
    for (int y = 0; y < kLagHeight; ++y)
        for (int x = 0; x < kLagWidth; ++x)
            PutPixel(m_lagPicture.data(), kLagWidth, x, y, kLagBackground);
    m_lagTexture = Keep(MakeTexture(m_lagPicture, kLagWidth, kLagHeight));
    if (!m_lagTexture)
        return false;
    m_lagTexture->release();
    // Nearest-pixel sampling keeps neighbouring columns sharp when the zoom stretches the sprite.
    m_lagTexture->setAliasTexParameters();
    m_lagSprite = Keep(CreateNativeSpriteWithTexture(m_lagTexture));
    m_lagKey = Keep(CreateNativeSprite("graphkey.png"));
    if (!m_lagSprite || !m_lagKey)
        return false;
    m_lagSprite->setName("BarsSprite");
    m_lagSprite->setAnchorPoint(Vec2(0, 1));
    m_lagSprite->setVisible(false);
    m_titleBar->addChild(m_lagSprite, 102);
    m_lagKey->setName("BarsKey");
    m_lagKey->setAnchorPoint(Vec2(0, 1));
    m_lagKey->setPosition(0, 0);
    m_lagSprite->addChild(m_lagKey, 1);
    // Lag mode hides the groups and with them the toolbar's mode button, so this second one on the
    // key is the way back.
    m_lagModeButton->setAnchorPoint(Vec2(0, 1));
    m_lagKey->addChild(m_lagModeButton, 100);
    return true;
}

// Drops the panel's references and nulls its pointers, without detaching anything from the scene.
// Both lists are emptied, so a second call releases nothing twice. The groups still carry their
// old pointers, which is why Build and Teardown clear them next.
void Profiler::ReleaseNodes()
{
    for (auto* button : m_recordingButtons)
        button->release();
    m_recordingButtons.clear();
    for (auto* ref : m_kept)
        ref->release();
    m_kept.clear();
    m_titleBar = nullptr;
    m_pause = m_play = m_modeButton = m_left = m_right = m_fileSelect = nullptr;
    m_zoomButton = m_scaleButton = m_close = m_desktop = m_lagModeButton = nullptr;
    m_scrubber = nullptr;
    m_timeLabel = nullptr;
    m_lagTexture = nullptr;
    m_lagSprite = m_lagKey = nullptr;
}

void Profiler::ToggleMinimised()
{
    if (!m_titleBar)
        return;
    // The title bar and the desktop icon swap visibility, and the title bar decides which way.
    const bool shown = m_titleBar->isVisible();
    m_titleBar->setVisible(!shown);
    m_desktop->setVisible(shown);
}

ButtonNode* Profiler::FirstToolbarButton() const { return m_paused ? m_play : m_pause; }

// Hangs the next group's button, or the toolbar after the last group, at the bottom of this group:
// on its last entry bar when expanded, otherwise on its own button. If group 0 opens with four
// entries, group 1 moves under the fourth bar and takes the groups below along.
void Profiler::Relink(ProfilerGroup& group)
{
    Node* anchor = group.expanded && !group.entries.empty() ? static_cast<Node*>(group.entries.back().bar)
                                                            : static_cast<Node*>(group.button);
    Node* next = static_cast<size_t>(group.index) + 1 < m_groups.size()
                     ? static_cast<Node*>(m_groups[static_cast<size_t>(group.index) + 1].button)
                     : static_cast<Node*>(FirstToolbarButton());
    if (!next)
        return;
    // A node can have one parent, so it is detached first; passing false keeps its callbacks, and
    // the reference from Keep keeps it alive in between.
    if (next->getParent())
        next->removeFromParentAndCleanup(false);
    anchor->addChild(next, 100);
}

void Profiler::ToggleExpanded(ProfilerGroup& group)
{
    if (group.entries.empty())
        return;
    // Detaching the first bar takes the whole chain of bars with it, including the next group's
    // button hanging at its end. Relink must therefore follow, to bring that button back under
    // this group.
    group.expanded = !group.expanded;
    Sprite* first = group.entries.front().bar;
    if (group.expanded)
        group.button->addChild(first, 100);
    else if (first->getParent())
        first->removeFromParentAndCleanup(false);
    Relink(group);
}

void Profiler::OnGroupButton(ProfilerGroup& group, int type)
{
    // Type 2 is the release of a touch, so a press alone changes nothing.
    if (type == 2 && !group.entries.empty())
        ToggleExpanded(group);
}

// Mode 0 shows the entry graphs and mode 1 the lag graph. Hiding the first group's button is
// enough, because the later groups and the toolbar descend from it.
void Profiler::SetMode(int mode)
{
    m_mode = mode;
    if (m_lagSprite)
        m_lagSprite->setVisible(mode == 1);
    if (!m_groups.empty() && m_groups.front().button)
        m_groups.front().button->setVisible(mode == 0);
}

// Puts the other button in the place of the current one and moves the rest of the toolbar onto it.
// The view end is set to the write position, so a pause starts with the latest frames.
void Profiler::TogglePause()
{
    ButtonNode* from = m_paused ? m_play : m_pause;
    ButtonNode* to = m_paused ? m_pause : m_play;
    Node* parent = from->getParent();
    if (parent) {
        from->removeFromParentAndCleanup(false);
        parent->addChild(to, 100);
    }
    m_modeButton->removeFromParentAndCleanup(false);
    to->addChild(m_modeButton, 100);
    m_paused = !m_paused;
    m_data.m_viewEnd = m_data.WriteIndex();
    // The pictures stood still during the pause, so on resuming they are rebuilt from the stored
    // frames before new columns are added.
    if (!m_paused)
        Redraw(0);
}

void Profiler::OnButton(engine2d::Ref* sender, int type)
{
    if (!m_titleBar)
        return;
    // A press matters just for left and right: it starts the clock that separates a tap from a
    // hold. The other buttons act on release.
    if (type == 0) {
        if (sender == m_left || sender == m_right) {
            m_held = static_cast<ButtonNode*>(sender);
            m_heldSince = m_services.nowMs();
        }
        return;
    }
    if (type != 2)
        return;
    if (sender == m_pause || sender == m_play) {
        TogglePause();
    } else if (sender == m_scaleButton) {
        // Cycles through 1, 1.5 and 2; the next step, 2.5, passes the limit and returns to 1.
        m_scale += 0.5f;
        if (m_scale > 2.0f)
            m_scale = 1.0f;
        m_titleBar->setScale(m_scale);
    } else if (sender == m_zoomButton) {
        // Cycles through 1, 2 and 3. The extension is pinned to the group bar's right edge and
        // widens with the zoom: 0 at zoom 1, 0.625 at 2 and 1.25 at 3.
        if (++m_zoom > 3)
            m_zoom = 1;
        for (auto& group : m_groups) {
            group.extension->setNormalizedPosition(Vec2(1, 0));
            group.extension->setAnchorPoint(Vec2(0, 0));
            group.extension->setScale((static_cast<float>(m_zoom) - 1.0f) * 0.625f, 1.0f);
            for (auto& entry : group.entries)
                entry.graph->setScaleX(static_cast<float>(m_zoom));
        }
        m_lagSprite->setScaleX(static_cast<float>(m_zoom));
        // The key is a child of the stretched sprite, so the inverse scale keeps its own width: 2
        // times 0.5 is 1 at zoom 2.
        m_lagKey->setScaleX(1.0f / static_cast<float>(m_zoom));
    } else if (sender == m_close) {
        m_desktop->setVisible(true);
        m_titleBar->setVisible(false);
    } else if (sender == m_desktop) {
        m_desktop->setVisible(false);
        m_titleBar->setVisible(true);
    } else if (sender == m_modeButton || sender == m_lagModeButton) {
        SetMode(1 - m_mode);
    } else if (sender == m_left || sender == m_right) {
        // A release after 100 ms on the same button moves one column; after 400 ms Sample has
        // already been scrolling, so nothing is added. Clearing m_held is also what stops that
        // scrolling.
        const bool tap = m_held == sender && m_services.nowMs() - m_heldSince < kTapMs;
        m_held = nullptr;
        // This may step past either end of the graph; Sample clamps the cursor before using it.
        if (tap)
            m_cursor += sender == m_left ? -1 : 1;
    } else if (sender == m_fileSelect) {
        ToggleRecordingList();
    } else {
        // Recording buttons are in the same order as m_recordings, so a button's position is the
        // index to load.
        for (size_t k = 0; k < m_recordingButtons.size(); ++k)
            if (sender == m_recordingButtons[k]) {
                LoadRecording(k);
                return;
            }
    }
}

// Minutes, seconds and milliseconds: 75420 ms gives "01:15:420".
std::string Profiler::FormatTime(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return text;
}

void Profiler::Sample(const int* steps, int stepCount, const int* stage, int stageCount, const ProfilerStats* stats)
{
    // The frame is stored before the panel is looked at, so recording does not depend on what is
    // drawn. A negative result means there is no frame to show.
    const int written = m_data.Sample(stage, stageCount, stats, m_services.nowMs());
    if (written < 0 || !m_titleBar)
        return;
    const int rows = Rows();
    m_cursor = std::clamp(m_cursor, 0, kGraphWidth - 1);
    // Entry graphs begin 192 to the right of the title bar's edge, while the lag graph spreads
    // columns 0 to 319 over 512. Column 100 at zoom 2 lands at 392 in the first case and near 321
    // in the second.
    const float x = m_mode == 1 ? static_cast<float>(m_cursor * m_zoom) / 319.0f * 512.0f
                                : static_cast<float>(m_cursor * m_zoom + 192);
    m_scrubber->setPosition(x, 0);
    // The scrubber is stretched to the panel's height: a height of 256 gives a scale of 2. The
    // time label, its child, gets the inverse below so that its text is not stretched.
    const float scrubberScale = static_cast<float>(rows) / 128.0f;
    m_scrubber->setScale(1.0f, scrubberScale);
    m_scrubber->setVisible(m_paused);

    const int64_t n = m_data.FrameCount();
    int64_t shown = written;
    if (m_paused) {
        // While paused the frame comes from the cursor, counted back from the view end, and wraps
        // around the ring. With 1000 frames, a view end of 100 and the cursor at 50, the sum is
        // -169, which becomes frame 831.
        shown = m_cursor + int64_t{m_data.m_viewEnd} - 319;
        if (shown < 0)
            shown += n;
        if (shown >= n)
            shown -= n;
        shown = std::clamp<int64_t>(shown, 0, n - 1);
        if (m_timeLabel) {
            m_timeLabel->setString(FormatTime(m_data.Time(static_cast<uint32_t>(shown))));
            m_timeLabel->setScale(1.0f, scrubberScale > 0 ? 1.0f / scrubberScale : 1.0f);
        }
    }
    const uint32_t* frame = m_data.Frame(static_cast<uint32_t>(shown));
    ++m_data.m_counter;
    // Collapsed groups are updated too, so their graphs have no gap when they are opened.
    for (auto& group : m_groups)
        for (auto& entry : group.entries)
            entry.Update(m_data.m_counter, m_paused, frame);
    if (!m_paused)
        UpdateLagGraph(steps, static_cast<size_t>(std::max(stepCount, 0)));

    // A held button moves the cursor four columns per sample. At an edge the cursor stays there
    // and the view itself scrolls by two frames, so holding on reaches older or newer history.
    if (m_held && m_services.nowMs() - m_heldSince > kTapMs) {
        if (m_held == m_left) {
            m_cursor -= 4;
            if (m_cursor < 0) {
                m_cursor = 0;
                Redraw(-2);
            }
        } else {
            m_cursor += 4;
            if (m_cursor > kGraphWidth - 1) {
                m_cursor = kGraphWidth - 1;
                Redraw(2);
            }
        }
    }
}

void Profiler::UpdateLagGraph(const int* steps, size_t count)
{
    if (!m_lagTexture)
        return;
    // The texture is uploaded only when DrawLagColumn returns true.
    if (DrawLagColumn(m_lagPicture.data(), steps, count))
        Upload(m_lagTexture, m_lagPicture, kLagWidth, kLagHeight);
}

// Moves the view end by delta frames and redraws each entry's picture from the stored frames; a
// delta of 0 repaints the present view. Nothing happens before the recording has started.
void Profiler::Redraw(int delta)
{
    if (!m_data.Started())
        return;
    const int64_t n = m_data.FrameCount();
    int64_t end = int64_t{m_data.m_viewEnd} + delta;
    // A loaded recording has a first and a last frame, so the view stops there. Live data is a
    // ring and wraps: with 1000 frames, an end of -2 becomes 998. The double modulo is needed
    // because the remainder of a negative number is negative.
    if (m_data.Loaded())
        end = std::clamp<int64_t>(end, kGraphWidth, n - 1);
    else
        end = ((end % n) + n) % n;
    m_data.m_viewEnd = static_cast<uint32_t>(end);
    // The leftmost column is the oldest frame, one graph width before the end, and the walk wraps
    // where the ring does.
    int64_t s = end - kGraphWidth;
    if (s < 0)
        s += n;
    for (int k = 0; k < kGraphWidth; ++k) {
        const uint32_t* frame = m_data.Frame(static_cast<uint32_t>(s));
        for (auto& group : m_groups)
            for (auto& entry : group.entries)
                entry.DrawColumn(k, frame[entry.row->slot]);
        if (++s >= n)
            s = 0;
    }
    // Uploading after the column loop costs one texture update per entry instead of one per
    // column.
    for (auto& group : m_groups)
        for (auto& entry : group.entries)
            Upload(entry.texture, entry.picture, kGraphWidth, kGraphHeight);
}

// Keeps the distance to the top edge: when the height grows from 720 to 800, the panel moves up by
// 80.
void Profiler::OnResize(const engine2d::Size& before, const engine2d::Size& after)
{
    if (m_titleBar)
        m_titleBar->setPosition(m_titleBar->getPosition().x,
                                m_titleBar->getPosition().y + after.height - before.height);
}

// Type 1 starts a drag or a scrub and -1 ends both; calls in between carry on with whichever flags
// are set. Dragging moves the panel, scrubbing sets the cursor.
void Profiler::OnTouch(engine2d::Touch* touch, int type)
{
    if (!m_titleBar || !touch)
        return;
    if (type == -1)
        m_dragging = m_scrubbing = false;
    const Vec2 at = touch->getLocation();
    const engine2d::Rect panel = engine2d::EngineUtils::boundingBoxWithChildren(m_titleBar);
    if (type == 1 && panel.containsPoint(at))
        m_dragging = true;
    if (m_dragging) {
        const Vec2 delta = touch->getDelta();
        m_titleBar->setPosition(m_titleBar->getPosition().x + delta.x, m_titleBar->getPosition().y + delta.y);
    }
    const int rows = Rows();
    engine2d::Rect graphs = panel;
    // Widens the touch area by the zoom and extends it down over the open rows. With a height of
    // 256 at scale 1, the lower edge drops by 224.
    graphs.size.width *= static_cast<float>(m_zoom);
    graphs.origin.y -= static_cast<float>(rows - 32) * m_scale;
    graphs.size.height += static_cast<float>(rows) * m_scale;
    if (type == 1 && graphs.containsPoint(at))
        m_scrubbing = true;
    else if (!m_scrubbing)
        return;
    // Turns the touch back into a column by undoing scale, graph offset and zoom in that order. A
    // touch 784 right of the bar at scale 2 and zoom 2 gives 392, then 200, then column 100.
    const float column = ((at.x - m_titleBar->getPosition().x) / m_scale - 192.0f) / static_cast<float>(m_zoom);
    const float clamped = std::clamp(column, 0.0f, static_cast<float>(kGraphWidth - 1));
    m_cursor = static_cast<int>(clamped);
    // Near either end of the graph each touch call also scrolls the view by one frame, so a finger
    // can move beyond the visible span.
    if (clamped < 30.0f)
        Redraw(-1);
    else if (clamped > 289.0f)
        Redraw(1);
}

void Profiler::ToggleRecordingList()
{
    if (!m_fileSelect)
        return;
    // A second press closes the list: the buttons leave the scene first, then the panel's own
    // references are dropped. The paths are cleared too, so reopening reads the folder again.
    if (m_listOpen) {
        m_fileSelect->removeAllChildrenWithCleanup(true);
        for (auto* button : m_recordingButtons)
            button->release();
        m_recordingButtons.clear();
        m_recordings.clear();
        m_listOpen = false;
        return;
    }
    m_listOpen = true;
    m_recordings = ProfilerData::ListRecordings(m_services.folder());
    Node* parent = m_fileSelect;
    for (const auto& recording : m_recordings) {
        ButtonNode* button = HasImage("profilerFileSelect.png") ? ButtonNode::create("profilerFileSelect.png") : nullptr;
        if (!button)
            break;
        button->retain();
        m_recordingButtons.push_back(button);
        button->setAnchorPoint(Vec2(0, 1));
        button->setTitleText(recording.label);
        button->setTouchEventCallback([this](engine2d::Ref* sender, engine2d::ui::Widget::TouchEventType type) {
            OnButton(sender, static_cast<int>(type));
        });
        // Each hangs below the previous one.
        parent->addChild(button, 100);
        parent = button;
    }
    // If a button could not be made the loop stopped early; trimming the list keeps both the same
    // length, so an index fits either.
    m_recordings.resize(m_recordingButtons.size());
}

void Profiler::LoadRecording(size_t index)
{
    if (index >= m_recordings.size() || !m_titleBar)
        return;
    // Pausing first keeps live samples from shifting new columns into the pictures that will show
    // the recording.
    if (!m_paused)
        TogglePause();
    if (m_services.clipboard)
        m_services.clipboard(m_recordings[index].shortName);
    // When loading fails the graphs are not redrawn, but the panel stays paused and the name is
    // already on the clipboard.
    if (m_data.LoadRecording(m_recordings[index].path))
        Redraw(0);
}

// Passes today's local date along with the folder, so the age of a recording can be judged against
// it.
void Profiler::DeleteOldRecordings()
{
    struct tm today {};
    m_services.localDate(&today);
    ProfilerData::DeleteOldRecordings(m_services.folder(), today);
}

// Saves the recording, takes both layers out of the scene and restores the starting state. The
// name is set first because saving follows it, and Clear comes after the save because it drops the
// data. Calling this with nothing built or started saves and removes nothing.
void Profiler::Teardown(NativeUIRoot& root, const std::string& sessionId)
{
    m_data.m_recordingName = sessionId;
    if (m_data.Started()) {
        struct tm today {};
        m_services.localDate(&today);
        m_data.SaveRecording(m_services.folder(), today);
    }
    m_recordings.clear();
    m_listOpen = false;
    m_data.Clear();
    // The layers are removed while the panel still holds its references, so the pointers stay
    // valid until ReleaseNodes.
    if (m_titleBar && m_titleBar->getParent())
        root.RemoveChildLayer(m_titleBar, true);
    if (m_desktop && m_desktop->getParent())
        root.RemoveChildLayer(m_desktop, true);
    // The play button or the pause button is outside the graph: clean it up too.
    ReleaseNodes();
    m_groups.clear();
    // A later Build makes unscaled nodes with the pause button in place, so cursor, zoom, scale
    // and pause state must match them again.
    m_cursor = 0;
    m_mode = 0;
    m_scale = 1.0f;
    m_zoom = 1;
    m_paused = false;
    m_dragging = m_scrubbing = false;
    m_held = nullptr;
}
