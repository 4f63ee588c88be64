#pragma once
// The developer profiler over the game view: collapsible groups of rows,
// each a scrolling 320-frame graph of one figure of the frame record with
// its current value, a toolbar (pause, mode, left, right, recordings), the
// scale, zoom and close buttons, and the 512 x 128 lag graph of each frame's
// stage durations. Every node it keeps a pointer to is retained until
// Teardown. Main thread only.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/debug/ProfilerData.h"
#include "app/debug/ProfilerPictures.h"
#include "engine/base/Size.h"

class NativeUIRoot;

namespace engine2d {
class Label;
class Node;
class Ref;
class Sprite;
class Touch;
class Texture2D;
namespace ui {
class Button;
}
}  // namespace engine2d

// What the profiler takes from around it (tests replace each).
struct ProfilerServices {
    std::function<uint64_t()> nowMs;              // the millisecond clock
    std::function<void(struct tm*)> localDate;    // today's local date
    std::function<std::string()> folder;          // the writable folder
    std::function<void(const std::string&)> clipboard;
    // The real clock, date, writable folder and window clipboard.
    static ProfilerServices Engine();
};

struct ProfilerEntry {
    const ProfilerRow* row = nullptr;
    int index = 0;  // in its group
    std::vector<uint8_t> picture;
    engine2d::Texture2D* texture = nullptr;
    engine2d::Sprite* bar = nullptr;
    engine2d::Label* value = nullptr;
    engine2d::Label* minMax = nullptr;
    engine2d::Sprite* graph = nullptr;

    // One shown frame: the value label (every third frame for most rows),
    // and when live, the picture scrolled with the new value at its end.
    void Update(uint32_t counter, bool paused, const uint32_t* frame);
    // Column x of the picture for the value, in the row's colours and range.
    void DrawColumn(int x, uint32_t value);
    std::string ValueText(const uint32_t* frame) const;
};

struct ProfilerGroup {
    const ProfilerRow* row = nullptr;
    int index = 0;
    engine2d::ui::Button* button = nullptr;
    engine2d::Sprite* extension = nullptr;
    std::vector<ProfilerEntry> entries;
    bool expanded = false;
};

class Profiler {
public:
    explicit Profiler(ProfilerServices services = ProfilerServices::Engine());
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Builds the panel once per session; false (and nothing left behind,
    // a log line) when an image is missing.
    bool Build(NativeUIRoot& root, const engine2d::Size& visible);
    bool Built() const { return m_titleBar != nullptr; }
    void ToggleMinimised();
    // One shown game frame: the rings, then the rows and the lag graph.
    void Sample(const int* steps, int stepCount, const int* stage, int stageCount, const ProfilerStats* stats);
    // The lag graph scrolls one column and draws the frame's stage durations
    // (15 of them; fewer are logged and change nothing).
    void UpdateLagGraph(const int* steps, size_t count);
    // The touch callback of the toolbar and title-bar buttons (0 began, 2 ended).
    void OnButton(engine2d::Ref* sender, int type);
    void OnGroupButton(ProfilerGroup& group, int type);
    void ToggleExpanded(ProfilerGroup& group);
    void SetMode(int mode);
    void Redraw(int delta);
    void OnResize(const engine2d::Size& before, const engine2d::Size& after);
    // A touch on the panel (1 began, 0 moved, -1 ended): on the title bar it
    // drags the panel, on the graphs it moves the cursor (and the view near
    // the edges).
    void OnTouch(engine2d::Touch* touch, int type);
    void ToggleRecordingList();
    void LoadRecording(size_t index);
    void DeleteOldRecordings();
    // Saves the session's recording (named after the session id) and
    // releases the panel.
    void Teardown(NativeUIRoot& root, const std::string& sessionId);

    // "MM:SS:mmm" of a time in milliseconds.
    static std::string FormatTime(uint32_t ms);

    ProfilerData& Data() { return m_data; }
    std::vector<ProfilerGroup>& Groups() { return m_groups; }
    const std::vector<ProfilerRecording>& Recordings() const { return m_recordings; }
    const std::vector<uint8_t>& LagPicture() const { return m_lagPicture; }
    engine2d::Sprite* TitleBar() const { return m_titleBar; }
    engine2d::ui::Button* Button(const std::string& name) const;
    engine2d::Sprite* LagSprite() const { return m_lagSprite; }
    engine2d::Sprite* Scrubber() const { return m_scrubber; }
    engine2d::Label* TimeLabel() const { return m_timeLabel; }
    engine2d::ui::Button* DesktopButton() const { return m_desktop; }
    int Cursor() const { return m_cursor; }
    void SetCursor(int column) { m_cursor = column; }
    int Mode() const { return m_mode; }
    float Scale() const { return m_scale; }
    int Zoom() const { return m_zoom; }
    bool Paused() const { return m_paused; }
    bool RecordingListOpen() const { return m_listOpen; }

private:
    template <typename T>
    T* Keep(T* node);
    engine2d::ui::Button* MakeButton(const char* image, const char* name, bool zoom);
    engine2d::Label* MakeLabel(const std::string& text, float size, engine2d::Node* parent, float x, float y, int z);
    bool BuildNodes(const engine2d::Size& visible);
    void ReleaseNodes();
    void Relink(ProfilerGroup& group);
    void TogglePause();
    engine2d::ui::Button* FirstToolbarButton() const;
    int Rows() const;

    ProfilerServices m_services;
    ProfilerData m_data;
    std::vector<engine2d::Ref*> m_kept;
    engine2d::Sprite* m_titleBar = nullptr;
    engine2d::ui::Button *m_pause = nullptr, *m_play = nullptr, *m_modeButton = nullptr, *m_left = nullptr,
                         *m_right = nullptr, *m_fileSelect = nullptr, *m_zoomButton = nullptr,
                         *m_scaleButton = nullptr, *m_close = nullptr, *m_desktop = nullptr,
                         *m_lagModeButton = nullptr;
    engine2d::Sprite* m_scrubber = nullptr;
    engine2d::Label* m_timeLabel = nullptr;
    std::vector<ProfilerGroup> m_groups;
    std::vector<uint8_t> m_lagPicture;
    engine2d::Texture2D* m_lagTexture = nullptr;
    engine2d::Sprite* m_lagSprite = nullptr;
    engine2d::Sprite* m_lagKey = nullptr;
    std::vector<ProfilerRecording> m_recordings;
    std::vector<engine2d::ui::Button*> m_recordingButtons;
    bool m_listOpen = false;
    int m_cursor = 0;
    int m_mode = 0;
    float m_scale = 1.0f;
    int m_zoom = 1;
    bool m_paused = false;
    bool m_dragging = false;
    bool m_scrubbing = false;
    engine2d::ui::Button* m_held = nullptr;
    uint64_t m_heldSince = 0;
};
