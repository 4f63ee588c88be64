#pragma once
// What the main scene asks of a running game session. The scene holds the
// session through this interface so its pacing, frame timing and teardown
// can be driven by a scripted session in tests; NativeACSession is the real
// one over the streaming session object.
#include <cstdint>
#include <memory>
#include <string>

namespace QuorvellaConnection {
class NativeAC;
}

class SceneSession {
public:
    virtual ~SceneSession() = default;
    // The frame-sync delay in milliseconds.
    virtual uint32_t ReviewSyncTimings() = 0;
    // True when the stage was recorded.
    virtual bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms) = 0;
    virtual void Mute() = 0;
    virtual void Unmute() = 0;
    // Stops every thread of the session; nothing calls back afterwards.
    virtual void Shutdown() = 0;
    // The session object behind this one, when there is one.
    virtual QuorvellaConnection::NativeAC* Native() { return nullptr; }

    // Scene input: the pointer, the on-screen keyboard's keys and what the
    // pointer path reads of the game's input map. The defaults send nothing
    // and answer a game without a pointer mode, shift toggle or sticks.
    virtual void SendKeyboardEvent(int /*key*/, int /*location*/, bool /*pressed*/) {}
    virtual void SendPointerEvent(int /*pointerId*/, int /*pointerClass*/, float /*x*/, float /*y*/,
                                  uint32_t /*buttons*/, int /*phase*/) {}
    virtual int GetPointerMode() { return 0; }
    virtual bool IsShiftToggleEnabled() { return false; }
    virtual int GetVirtualJoystickCount() { return 0; }
    // Compiles an input map into the session's mapper: empty when it compiled, else the error.
    virtual std::u16string ResetMapper(const std::u16string& /*inputMap*/) { return u"No input mapper"; }
};

class NativeACSession : public SceneSession {
public:
    explicit NativeACSession(std::unique_ptr<QuorvellaConnection::NativeAC> session);
    ~NativeACSession() override;
    uint32_t ReviewSyncTimings() override;
    bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms) override;
    void Mute() override;
    void Unmute() override;
    void Shutdown() override;
    QuorvellaConnection::NativeAC* Native() override { return m_session.get(); }

    // Scene input.
    void SendKeyboardEvent(int key, int location, bool pressed) override;
    void SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int phase) override;
    int GetPointerMode() override;
    bool IsShiftToggleEnabled() override;
    int GetVirtualJoystickCount() override;
    std::u16string ResetMapper(const std::u16string& inputMap) override;

private:
    std::unique_ptr<QuorvellaConnection::NativeAC> m_session;
};
