#pragma once
// What the main scene asks of a running game session. The scene holds the
// session through this interface so its pacing, frame timing and teardown
// can be driven by a scripted session in tests; NativeACSession is the real
// one over the streaming session object.
#include <cstdint>
#include <memory>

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

private:
    std::unique_ptr<QuorvellaConnection::NativeAC> m_session;
};
