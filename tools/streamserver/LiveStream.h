#pragma once
// The test server's live stream: once a client has identified itself, it
// sends an H.264 video set-up and a CELT audio set-up, then frames of a
// generated picture and a tone in real time. The picture echoes the input
// the client sends: a square that the joystick of player 0 moves, lit while
// a button is held, and one bar per key held, so a player sees its input
// come back through the whole road. Input arrives as INPUT over TCP or as
// INPUT_HISTORY over RTP; both are read.
//
// The pictures are encoded with libx264 (through libavcodec) and the sound
// with libopus's custom mode: the formats the client decodes.
//
// Threading: Start and Stop on the owner's thread; one thread
// ("LiveStream") sends. The server must outlive the stream (Stop first).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/streamserver/StreamServer.h"

namespace streamserver {

struct LiveStreamConfig {
    int width = 320;
    int height = 240;
    int framesPerSecond = 30;
    // Media go over RTP once the server knows the client's RTP address.
    bool mediaOverRtp = true;
};

// What the picture shows of the client's input.
struct EchoState {
    uint16_t joystick = 0;  // stick 0 of player 0: 1 up, 2 down, 4 left, 8 right, buttons above
    uint32_t keysDown = 0;  // how many keys are held (capped to the picture)
    uint32_t inputs = 0;    // input packets seen
};

// Reads an INPUT payload into the echo state; false when it is not one.
bool ApplyInputPayload(const Bytes& payload, EchoState* state);
// Reads every record of an INPUT_HISTORY payload newer than *lastSequence.
void ApplyInputHistory(const Bytes& payload, EchoState* state, int32_t* lastSequence);

class LiveStream {
public:
    explicit LiveStream(StreamServer& server, LiveStreamConfig config = {});
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // False when the encoders cannot be opened.
    bool Start();
    void Stop();
    EchoState Echo();
    // The server's TCP observer hands every packet here (server thread): the
    // identification starts a client's stream, INPUT feeds the echo.
    void OnPacket(const ReceivedPacket& packet);
    uint32_t FramesSent() const { return m_framesSent.load(); }
    // Audio frames sent over TCP and as datagrams.
    uint32_t AudioFramesOverTcp() const { return m_audioOverTcp.load(); }
    uint32_t AudioFramesOverRtp() const { return m_audioOverRtp.load(); }

private:
    struct Encoders;
    void Run();

    StreamServer& m_server;
    LiveStreamConfig m_config;
    std::unique_ptr<Encoders> m_encoders;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_framesSent{0};
    std::atomic<uint32_t> m_audioOverTcp{0};
    std::atomic<uint32_t> m_audioOverRtp{0};
    std::mutex m_echoMutex;
    EchoState m_echo;  // guarded by m_echoMutex
    int32_t m_lastHistorySequence = -1;  // guarded by m_echoMutex
    std::atomic<int> m_identifiedConnection{0};
    // The client has taken the current connection's set-ups (see Run).
    std::atomic<bool> m_clientHasSetups{false};
};

}  // namespace streamserver
