/*
 * Runs one game session for a front end. The constructor builds the video, audio, reporting and
 * input targets, hands them to an engine client, and then either connects to the server named in
 * the URL or animates a local test card. Frames announce themselves through FrameReady, possibly
 * from several threads, while their pixels are fetched separately by WaitForVideoFrame, which also
 * does input upkeep and notices a server gone silent. Failure is reported by state and not by
 * exception: an empty m_errorCode after construction means success. Shutdown takes everything down
 * in an order that stops the threads before the objects they use.
 */
#include "session/facade/NativeAC.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/log/CGLog.h"
#include "core/text/CommandRedaction.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_time.h"
#include "platform/audio/AudioDevice.h"
#include "session/targets/CACVideoTarget.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"
#include "session/stats/CStageTimingTable.h"
#include "session/facade/InternalTestcardCoder.h"
#include "session/targets/XAudio2AudioTarget.h"

namespace QuorvellaConnection {

namespace {

// Counts every wanted frame the video target did not have, across sessions.
std::atomic<uint32_t> g_repeatedFrames{0};
// Outlives the sessions: ReviewSyncTimings passes the last value to the current client and stores
// what comes back.
std::atomic<uint32_t> g_syncValue{0};

constexpr uint32_t kTestcardPixelFormat = 6;
constexpr float kTestcardAspect = 0.8f;
// A schedule more than this far ahead means the clock went backwards.
constexpr uint32_t kClockBackwardsMs = 10000000;
constexpr uint16_t kClearAllInput = 0x7E;

// Simulated construction failures are a test facility: release builds ignore the key.
#ifdef QV_SIMULATED_FAILURES
constexpr bool kSimulatedFailures = true;
#else
// With false, m_simulatedError stays empty and none of the Simulated checks can match.
constexpr bool kSimulatedFailures = false;
#endif

// A refused server or port value is shown up to this many bytes: enough to
// recognise it, while the page decides its length.
constexpr size_t kMaxShownValueBytes = 64;

std::string Narrow(const std::u16string& text)
{
    return WideToUTF8(text);
}

// The URL with its session, user and request ids blanked, for the log.
std::string RedactedUrl(const std::u16string& url)
{
    // Only the keys known to carry nothing secret keep their values: a
    // session URL comes from the front end and may carry tokens of any name.
    // Those it keeps are still the page's values, which may echo what the
    // client handed it: each goes through the mask as a field does, and the
    // address's own words stay whole.
    static const char* const kShown[] = {"server", "port", "gameId", "frameRate", "noaudio", "novideo",
                                         "challengeStyle", "role", "waitForStart", "noVblank", "controlEdit",
                                         "rumble", "showLagGraph", "showControllerDebug", "metricsFormat"};
    const std::string text = Narrow(url);
    std::string out;
    size_t at = 0;
    // Less-or-equal lets an empty piece after a trailing separator through once; at then becomes
    // size + 1 and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find_first_of("?&", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(at, end - at);
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            out += piece.empty() ? piece : LoggableFieldValue(piece);
        } else {
            const std::string key = piece.substr(0, equals);
            bool shown = false;
            // The match is exact and case-sensitive: gameId keeps its value and gameid does not.
            for (const char* name : kShown)
                shown = shown || key == name;
            // A listed key is the client's word; any other is the page's.
            if (shown)
                out += key + "=" + LoggableFieldValue(piece.substr(equals + 1));
            else
                out += (key.empty() ? key : LoggableFieldValue(key)) + "=***";
        }
        if (end < text.size())
            out += text[end];
        at = end + 1;
    }
    return out;
}

}  // namespace

uint32_t NativeAC::NowMs()
{
    // Only the low 32 bits are kept, so the time wraps to 0 after about 49.7 days.
    return static_cast<uint32_t>(m_clock.GetTimeMs());
}

NativeAC::NativeAC(const std::u16string& url, const std::u16string& inputMap, int challengeStyle,
                   PlatformController* controller, float refreshRate, CEvent* healthEvent,
                   const std::map<std::string, std::string>&)
    : m_errorCode(u"N01"), m_inputMap(inputMap)
{
    // A simulated code works in one of two ways: it spoils an input here, so that the real check
    // fails later, or it makes Simulated report failure right after a step that worked.
    m_simulatedError = kSimulatedFailures ? PageValue::Parameter(url, u"nativeCreationError").Use() : std::string();
    if (m_simulatedError == "N06")
        m_inputMap = u"InvalidInputMap";
    m_gameId = PageValue::Parameter(url, u"gameid");
    if (m_gameId.Empty())
        m_gameId = PageValue::Parameter(url, u"gameId");
    // Each replacement URL leads to the step of the same code. N07 selects the test card, where
    // SetupTestcard then fails; N08 has no server, N09 no port, and N10 has values that
    // ParseServerAddress refuses.
    std::u16string working = url;
    if (m_simulatedError == "N07")
        working = u"noServer";
    else if (m_simulatedError == "N08")
        working = u"quorvella://thereIsNoServerInThisURL";
    else if (m_simulatedError == "N09")
        working = u"quorvella://server=presentButNoPort";
    else if (m_simulatedError == "N10")
        working = u"quorvella://server=anIPAddress&port=three";
    // Logs the working URL, after any replacement, and only through the masking helpers.
    CGLog(CGLOG_IMPORTANT, "NativeAC created with url '%s', inputMap '%s' , controller 0x%08X",
          RedactedUrl(working).c_str(), PageValue(Narrow(m_inputMap)).ForLog().c_str(),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(controller)));
    CGLogSetThreadName("MainThread");
    m_lastFrameTime = NowMs();
    m_errorMessage.clear();
    // On failure the code and message of the failing step stay for the caller to read. The object
    // itself is complete, so the destructor runs Shutdown a second time, which therefore has to
    // cope with members already reset.
    if (!Construct(working, challengeStyle, controller, refreshRate, healthEvent)) {
        Shutdown();
        return;
    }
    // The test card path has already set m_connected and the tracker, because its thread starts
    // during Construct; only a server session still needs this.
    if (!m_connected.load()) {
        CGLog(CGLOG_IMPORTANT, "NativeAC: Connected");
        m_connected.store(true);
        m_tracker.SetInputTarget(m_inputTarget.get());
    }
    // Cleared last: until now a non-empty code also kept SetConnectionError from recording an
    // error of its own over the step's.
    m_errorCode.clear();
}

bool NativeAC::Simulated(const char* code) const
{
    // Called after the real step has succeeded, so a simulated failure leaves real objects behind
    // for Shutdown to take down.
    if (m_simulatedError != code)
        return false;
    CGLog(CGLOG_ERROR, "Simulated constructor failure");
    return true;
}

bool NativeAC::Construct(const std::u16string& url, int challengeStyle, PlatformController* controller,
                         float refreshRate, CEvent* healthEvent)
{
    // Each step names itself first, so a failure leaves its code and message.
    // The targets come first: the client is given them once, at its
    // construction, and they outlive its threads (Shutdown stops those first).
    m_errorCode = u"N01";
    m_errorMessage.clear();
    const bool video = !HasURLParameter(url, u"novideo");
    if (video) {
        m_errorCode = u"N02";
        m_errorMessage = u"Couldn't create video target.";
        m_videoTarget.reset(new (std::nothrow) CACVideoTarget());
        if (!m_videoTarget)
            return false;
        // The target keeps a raw pointer to this object, which Shutdown takes back before anything
        // is destroyed.
        m_videoTarget->SetFrameReadyCallback(&NativeAC::OnVideoFrameReady, this);
        if (Simulated("N02"))
            return false;
    } else {
        CGLog(CGLOG_IMPORTANT, "No video target requested, so none created");
    }

    if (!HasURLParameter(url, u"noaudio")) {
        m_errorCode = u"N03";
        m_errorMessage = u"Couldn't create audio target.";
        m_audioTarget.reset(new (std::nothrow) XAudio2AudioTarget(CreateSdlAudioDevice()));
        if (!m_audioTarget)
            return false;
        if (Simulated("N03"))
            return false;
    } else {
        CGLog(CGLOG_IMPORTANT, "No audio target requested, so none created");
    }

    m_errorCode = u"N04";
    m_errorMessage = u"Couldn't create reporting target.";
    m_reportingTarget.reset(new (std::nothrow) CCGReportingBase(healthEvent));
    if (!m_reportingTarget)
        return false;
    if (Simulated("N04"))
        return false;

    // The input target reports to the client, which does not exist yet: it is
    // made without a sink and given the client below, before it polls.
    m_errorCode = u"N05";
    m_errorMessage = u"Couldn't create input target.";
    m_inputTarget.reset(new (std::nothrow) CACInputTarget(nullptr, challengeStyle, controller, 1));
    if (!m_inputTarget)
        return false;

    // Back to the general code with no message, so that a failure to create the client is not
    // reported as an input failure.
    m_errorCode = u"N01";
    m_errorMessage.clear();
    CCGEngineClientTargets targets;
    targets.video = m_videoTarget.get();
    targets.audio = m_audioTarget.get();
    targets.reporting = m_reportingTarget.get();
    targets.input = m_inputTarget.get();
    m_client.reset(new (std::nothrow) CCGEngineClient(targets));
    if (!m_client)
        return false;
    m_client->SetStreamQuality(0);
    m_client->VideoEfficiency().SetNominalRate(static_cast<double>(refreshRate));
    // Without a video target there is no frame-ready callback, so packet arrival drives FrameReady
    // instead and the caller still hears about frames.
    if (!video) {
        CCritSectLock lock(m_client->VideoPacketArrivalLock());
        m_client->SetVideoPacketArrivalCallback([this](const int& frame) { FrameReady(frame); });
    }
    if (Simulated("N01"))
        return false;

    // The N05 step is finished here: the sink must be in place before the polling thread starts,
    // since polled input is reported to it.
    m_errorCode = u"N05";
    m_errorMessage = u"Couldn't create input target.";
    m_inputTarget->SetSink(m_client.get());
    if (!m_inputTarget->StartPollingThread())
        return false;
    if (Simulated("N05"))
        return false;

    // The test card branch returns from here, so it needs neither server nor port, and it does not
    // apply m_inputMap; SetupTestcard applies the default input setup instead.
    if (StartsWithWide(url, u"noServer") || StartsWithWide(url, u"quorvella://noServer")) {
        // A page names the test card's request and session as it does a
        // server's, so the scene's request statistics follow it from the
        // request to the end; unnamed, they stay empty.
        m_sessionId = PageValue::Parameter(url, u"sessionId");
        m_requestId = PageValue::Parameter(url, u"requestId");
        m_errorCode = u"N07";
        m_errorMessage = u"Couldn't show internal test card";
        return SetupTestcard(url);
    }

    m_sessionId = PageValue::Parameter(url, u"sessionId");
    if (m_sessionId.Empty())
        m_sessionId = PageValue::Parameter(url, u"sessionID");
    // Missing identifiers do not fail a server session; placeholders stand in for the session,
    // user and game ids. The request id has none and may stay empty.
    if (m_sessionId.Empty())
        m_sessionId = PageValue(std::string("UnknownSessionID"));
    m_userId = PageValue::Parameter(url, u"userId");
    if (m_userId.Empty())
        m_userId = PageValue(std::string("UnknownUserID"));
    if (m_gameId.Empty())
        m_gameId = PageValue(std::string("UnknownGameID"));
    m_requestId = PageValue::Parameter(url, u"requestId");
    // Server and port are required, and each has its own code when it is missing: N08 and N09.
    // Values that are present but unusable fall under N10.
    m_server = PageValue::Parameter(url, u"server");
    if (m_server.Empty()) {
        m_errorCode = u"N08";
        m_errorMessage = u"Couldn't find server option in URL.";
        return false;
    }
    const PageValue port = PageValue::Parameter(url, u"port");
    if (port.Empty()) {
        m_errorCode = u"N09";
        m_errorMessage = u"Couldn't find port option in URL.";
        return false;
    }
    m_serverAddress = m_server.Use() + ":" + port.Use();
    m_errorCode = u"N10";
    m_errorMessage = u"CG engine setup failed.";
    // The page's values: the key at fault is named, so the failure is not
    // only the step's code.
    ServerAddress parsed;
    const char* refused = nullptr;
    if (!ParseServerAddress(m_serverAddress.c_str(), &parsed, &refused)) {
        // If the parser names no key, the server is the one reported. The comparison goes through
        // an empty string because refused may still be null.
        const bool badPort = std::string(refused ? refused : "") == "port";
        const std::string shown = (badPort ? port : m_server).FieldForLog(kMaxShownValueBytes);
        CGLog(CGLOG_ERROR, "Session URL: %s '%s' is not %s", badPort ? "port" : "server", shown.c_str(),
              badPort ? "a port number (1 to 65535)" : "an IPv4 address (a.b.c.d)");
        return false;
    }
    // A server on this machine (loopback) holds the same RTP port numbers the
    // client binds, so both ends share them with address reuse.
    if (m_server.Use().rfind("127.", 0) == 0)
        m_client->RTPClientSession().SetAllowAddressReuse(true);
    if (!m_client->Connect(m_serverAddress.c_str()))
        return false;
    if (Simulated("N10"))
        return false;
    // Comes after a successful Connect; the map's outcome is not part of this function's result.
    m_inputTarget->ResetMapper(m_inputMap);
    return true;
}

void NativeAC::FillTestcardPixels(std::vector<uint8_t>& pixels)
{
    const size_t count = static_cast<size_t>(kTestcardWidth) * kTestcardHeight;
    pixels.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        // Three bytes count up with different periods and the fourth is fixed. Pixels 0 to 253
        // have three equal bytes; pixel 255 gives 255, 0, 1, and from there the bytes drift
        // further apart.
        pixels[4 * i + 0] = static_cast<uint8_t>(i % 256);
        pixels[4 * i + 1] = static_cast<uint8_t>(i % 255);
        pixels[4 * i + 2] = static_cast<uint8_t>(i % 254);
        pixels[4 * i + 3] = 255;
    }
}

bool NativeAC::SetupTestcard(const std::u16string& url)
{
    // The rate is read before anything is built, so a bad value fails the setup with nothing half
    // made. Without the parameter m_testcardRate keeps its default.
    const PageValue rate = PageValue::Parameter(url, u"frameRate");
    if (!rate.Empty()) {
        char* end = nullptr;
        errno = 0;
        const float value = std::strtof(rate.Use().c_str(), &end);
        // strtof also accepts words such as inf and nan, which the frame schedule could not use;
        // the finite test turns them away.
        if (end == rate.Use().c_str() || errno == ERANGE || !std::isfinite(value)) {
            CGLog(CGLOG_ERROR, "Test card frame rate '%s' is not a number", rate.ForLog().c_str());
            return false;
        }
        m_testcardRate = value;
    }
    m_testcardActive.store(true);
    FillTestcardPixels(m_testcardPixels);
    m_testcardBuffer.reset(new (std::nothrow) CVideoBuffer());
    if (!m_testcardBuffer)
        return false;
    m_testcardBuffer->SetFromPixels(kTestcardPixelFormat, kTestcardHeight, kTestcardWidth, m_testcardPixels.data());
    // Numbering starts at 1. The buffer holds the number of the next frame to draw, and
    // GenerateTestcardFrame moves it on after drawing.
    m_testcardBuffer->GetInfo().frameNumber = 1;
    if (m_videoTarget)
        m_videoTarget->SetDimensions(kTestcardWidth, kTestcardHeight, kTestcardAspect);
    m_testcardCoder = new (std::nothrow) InternalTestcardCoder();
    if (!m_testcardCoder)
        return false;
    // The coder record takes ownership; m_testcardCoder stays as a plain pointer of the concrete
    // type, so that AdvanceFrame can be called.
    m_testcardCoderInfo.coder.reset(m_testcardCoder);
    GenerateTestcardFrame();
    m_tracker.SetInputTarget(m_inputTarget.get());
    m_connected.store(true);
    // The first frame is already drawn and the buffer stands at 2, so the current frame is 1. The
    // statistics period starts from that frame and from the time taken below.
    m_testcardCoderInfo.currentFrameNumber = static_cast<uint16_t>(m_testcardBuffer->GetInfo().frameNumber - 1);
    m_testcardCoderInfo.periodStartFrame = m_testcardCoderInfo.currentFrameNumber;
    m_testcardCoderInfo.periodStartTime = NowMs();
    m_testcardCoderInfo.wrapCorrection = 0;
    // The client is given the address of a member of this object, so Shutdown has to withdraw it.
    m_client->SetTestcardCoderInfo(&m_testcardCoderInfo);
    m_client->SetServerMaxPlayers(4);
    if (Simulated("N07"))
        return false;
    // Started only after the first frame, the pixels and the coder record are in place. Up to here
    // GenerateTestcardFrame ran on the constructing thread, and from here on it belongs to the
    // test card thread.
    if (!m_testcardThread.Start(&NativeAC::TestcardThreadEntry, this, "TestcardThread"))
        return false;
    m_client->SetupTestDataDisplay();
    m_inputTarget->ApplyDefaultInputSetup();
    return true;
}

void NativeAC::GenerateTestcardFrame()
{
    const int32_t n = m_testcardBuffer->GetInfo().frameNumber;
    m_testcardCoder->AdvanceFrame();
    m_testcardCoderInfo.currentFrameNumber = static_cast<uint16_t>(n);
    // Nothing is received or decoded, so every stage up to decoding is stamped at practically the
    // same time. The timing tables then have entries for test card frames as well.
    for (uint32_t stage = FIRST_PACKET_ARRIVAL; stage <= FRAME_DECODED; ++stage)
        m_client->ReportFrameStage(static_cast<uint32_t>(n), stage, NowMs());
    if (m_videoTarget) {
        const int kind = 2;
        m_videoTarget->DrawScreen(*m_testcardBuffer, kind);
    }
    // Frame numbers run 1 to 65535 without 0.
    const int32_t next = n >= 65535 ? 1 : n + 1;
    m_testcardBuffer->GetInfo().frameNumber = next;
    CGLogTopic(g_logLevelVideoFrames, "Generating internal frame %d", static_cast<int>(next));
}

void* NativeAC::TestcardThreadEntry(void* argument)
{
    CGLogSetThreadName("TestcardThread");
    static_cast<NativeAC*>(argument)->TestcardThreadProc();
    return nullptr;
}

void NativeAC::TestcardThreadProc()
{
    CGLog(CGLOG_IMPORTANT, "Starting Internal Testcard Thread");
    const float rate = m_testcardRate;
    const uint32_t start = NowMs();
    GenerateTestcardFrame();
    uint32_t k = 1;
    // A rate of 0 or less draws this one frame and never enters the loop, leaving a still picture.
    // The same test keeps the division away from 0.
    uint32_t next = rate > 0 ? start + static_cast<uint32_t>(1000.0 / static_cast<double>(rate)) : start;
    while (!m_testcardStop.load() && rate > 0) {
        uint32_t now = NowMs();
        CGLogTopic(g_logLevelVideoFrames, "Loop : stats now: %u nextUpdateTime: %u (%d)", now, next,
                   static_cast<int>(k));
        if (now >= next) {
            GenerateTestcardFrame();
            // Frames that fell behind are skipped: the schedule jumps to the
            // first slot after now.
            while (next <= now && !m_testcardStop.load()) {
                now = NowMs();
                ++k;
                // Each slot is counted from the start and not from the slot before it, so the
                // rounding does not add up. At 30 frames a second slot 4 lies at start + 133,
                // whereas adding 33 four times would give 132.
                next = start + static_cast<uint32_t>((1000.0f / rate) * static_cast<float>(k));
            }
            CGLogTopic(g_logLevelVideoFrames, "Updated next time: %u (%d)", next, static_cast<int>(k));
        }
        if (now < next && next - now > kClockBackwardsMs)
            next = now;
        ThreadFreezePoint();
        now = NowMs();
        if (now <= next) {
            if (m_testcardStop.load())
                break;
            // Sleeps on an event and not with a plain sleep, so that Shutdown can cut a long
            // interval short by setting it.
            m_testcardWake.Wait(next - now);
        }
        if (m_testcardStop.load())
            break;
    }
    CGLog(CGLOG_IMPORTANT, "Ending Internal Testcard Thread");
}

NativeAC::~NativeAC()
{
    Shutdown();
    CGLog(CGLOG_V_IMPORTANT, "NativeAC destroyed");
}

// Also runs on a session that failed halfway through construction and again from the destructor,
// so each member is tested before use. The order matters: callbacks into this object go first,
// then the threads, then the client, and the targets last.
void NativeAC::Shutdown()
{
    if (m_connected.load() && m_inputTarget)
        m_inputTarget->SuspendInput();
    if (m_client) {
        // The arrival callback captured this object, so an empty function replaces it before the
        // teardown goes on.
        CCritSectLock lock(m_client->VideoPacketArrivalLock());
        m_client->SetVideoPacketArrivalCallback([](const int&) {});
    }
    if (m_videoTarget)
        m_videoTarget->SetFrameReadyCallback(nullptr, nullptr);
    if (m_reportingTarget)
        m_reportingTarget->SetHealthEvent(nullptr);
    // The stop flag is set before the event, so that the woken thread sees it. This thread uses
    // the client, the video target and the coder, and so has to end before any of them is
    // released.
    m_testcardStop.store(true);
    m_testcardWake.Set();
    m_testcardThread.Terminate();
    m_connected.store(false);
    if (m_inputTarget) {
        // The tracker holds a plain pointer to the input target and must let go of it before the
        // target is destroyed.
        m_tracker.SetInputTarget(nullptr);
        m_inputTarget->StopPollingThread();
    }
    // The client's threads are the last users of the targets: stopped and
    // joined here, before any target goes.
    if (m_client) {
        // Withdraws the pointer to m_testcardCoderInfo while the client still exists.
        m_client->SetTestcardCoderInfo(nullptr);
        m_client->StopThreads();
        m_client.reset();
    }
    m_reportingTarget.reset();
    m_inputTarget.reset();
    // The cast gives null when there is no audio target, so a session without audio passes
    // straight through.
    if (auto* audio = dynamic_cast<XAudio2AudioTarget*>(m_audioTarget.get()))
        audio->Shutdown();
    m_audioTarget.reset();
    m_videoTarget.reset();
}

// ---- Errors and frames ---------------------------------------------------------------------

void NativeAC::SetConnectionError(const std::u16string& code, const std::u16string& message)
{
    // The first error wins. A later one, often a result of the first, does not replace its code or
    // message, but the session is still marked as disconnected.
    if (m_errorCode.empty()) {
        m_errorCode = code;
        m_errorMessage = message;
    }
    m_connected.store(false);
    m_tracker.SetInputTarget(nullptr);
    if (m_client)
        CGLog(CGLOG_IMPORTANT, "Server connection drop %s. Last input was %d ms", Narrow(code).c_str(),
              static_cast<int>(m_client->GetTimeSinceLastInput()));
}

bool NativeAC::CheckConnectionClosed()
{
    // Without a client, as after a failed construction, the connection counts as closed and no new
    // error is recorded.
    if (!m_client)
        return true;
    if (!m_client->IsConnectionEnded())
        return false;
    // The client's connected state picks the code: N12 for a session that had connected, N17 for
    // one that ended before it could.
    if (m_client->IsConnected())
        SetConnectionError(u"N12", u"The connection to the server has been closed");
    else
        SetConnectionError(u"N17", u"The server connection closed before we could connect");
    return true;
}

bool NativeAC::IsReadyToStart()
{
    if (m_testcardActive.load())
        return true;
    // With both targets the session is ready only once sound has started and a first picture has
    // been drawn. If either was turned off in the URL, being connected is enough.
    if (m_audioTarget && m_videoTarget)
        return m_connected.load() && m_audioTarget->IsStarted() && m_videoTarget->HasDrawnFirstFrame();
    return m_connected.load();
}

bool NativeAC::IsGamePaused()
{
    return m_connected.load() && m_inputTarget && m_inputTarget->IsPaused(-1);
}

void NativeAC::OnVideoFrameReady(int frameNumber, void* session)
{
    if (!session) {
        CGLog(CGLOG_ERROR, "Somehow video frame ready callback in NativeAC was called without an object. ???");
        return;
    }
    static_cast<NativeAC*>(session)->FrameReady(frameNumber);
}

void NativeAC::FrameReady(int frameNumber)
{
    if (m_client)
        m_client->ReportFrameStage(static_cast<uint32_t>(frameNumber), FRAME_SET_TO_VIDEO_TARGET, NowMs());
    {
        // The callback runs while this lock is held, so it must not call SetVideoFrameCallback,
        // which needs the lock exclusively. In return, once SetVideoFrameCallback is back the old
        // callback is no longer running.
        CReadLock lock(m_frameCallbackLock);
        if (m_frameCallback) {
            m_frameCallback(static_cast<uint32_t>(frameNumber), m_frameCallbackUser);
            return;
        }
    }
    // Storing the pending number is a write: under the shared lock two
    // delivering threads (engine and test card) could race on it.
    CWriteLock lock(m_frameCallbackLock);
    // Asked again because a callback may have been set between the two locks. Without this the
    // frame would be stored as pending while the new callback heard nothing of it.
    if (m_frameCallback)
        m_frameCallback(static_cast<uint32_t>(frameNumber), m_frameCallbackUser);
    else
        m_pendingFrame = static_cast<uint16_t>(frameNumber);
}

void NativeAC::SetVideoFrameCallback(NewFrameCallback callback, void* user)
{
    CWriteLock lock(m_frameCallbackLock);
    m_frameCallback = callback;
    m_frameCallbackUser = user;
    // 0 means that no frame is waiting, which works because frame numbers leave out 0. Only the
    // latest undelivered number is kept, so a new callback hears of one frame at most; setting a
    // null callback discards it.
    if (m_pendingFrame != 0) {
        if (callback)
            callback(m_pendingFrame, user);
        m_pendingFrame = 0;
    }
}

SessionFrameInfo NativeAC::WaitForVideoFrame(std::vector<uint8_t>* pixels, bool* planar, int format)
{
    // Input upkeep comes before the connection test, so joystick events and hotkeys are still
    // served on each call after the connection has dropped.
    if (m_inputTarget) {
        m_inputTarget->OnFrameDisplayed();
        m_tracker.SendJoystickEvents();
        m_hotkeys.Update(m_inputTarget->GetHotkeyStates());
    }
    if (!m_connected.load())
        return m_currentFrame;
    const uint32_t now = NowMs();
    // Without a video target there is nothing to fetch; the number goes up with each call, so
    // every call looks like a new frame.
    if (!m_videoTarget) {
        ++m_currentFrame.frameNumber;
        return m_currentFrame;
    }
    uint32_t width = 0, height = 0;
    float aspect = 1.0f;
    bool solid = false;
    bool isPlanar = false;
    std::vector<uint8_t> scratch;
    // A caller that passes no pixel vector still takes the frame, into a scratch buffer, so the
    // size, the number and the time-out all move on as usual.
    if (m_videoTarget->GetCurrentFramePixels(&width, &height, &aspect, &solid, &isPlanar,
                                             pixels ? pixels : &scratch, format)) {
        if (m_inputTarget)
            m_inputTarget->SetScreenDimensions(width, height, aspect);
        m_currentFrame.width = width;
        m_currentFrame.height = height;
        m_currentFrame.aspect = aspect;
        m_currentFrame.solid = solid ? 1 : 0;
        m_currentFrame.frameNumber = m_videoTarget->GetCurrentFrameNumber();
        if (planar)
            *planar = isPlanar;
        m_lastFrameTime = now;
        // Remembered together with the frame, so the time-out below looks only at malformed
        // packets counted since a picture last arrived.
        m_malformedAtLastFrame = MalformedPackets();
        return m_currentFrame;
    }
    const uint32_t repeats = g_repeatedFrames.fetch_add(1) + 1;
    CGLogTopic(g_logLevelRepeatedFrames, "GetVideoBitmap: Repeated frame displayed (frame %d) Happened %d times",
               static_cast<int>(m_currentFrame.frameNumber), static_cast<int>(repeats));
    // A clock that ran backwards would make the unsigned difference below huge and end the session
    // at once. A paused game is not treated as silence either, so in both cases the waiting period
    // starts afresh.
    if (now < m_lastFrameTime || IsGamePaused()) {
        m_lastFrameTime = now;
        m_malformedAtLastFrame = MalformedPackets();
    } else if (now - m_lastFrameTime > kFrameTimeoutMs) {
        // A server that sends only what the client refuses is not silent:
        // the player (and support) should hear which of the two it was.
        if (MalformedPackets() != m_malformedAtLastFrame)
            SetConnectionError(u"N14", u"Too long since we received anything from the server: only malformed data "
                                       u"received");
        else
            SetConnectionError(u"N14", u"Too long since we received anything from the server");
        CGLog(CGLOG_ERROR, "WaitForVideoFrame: Excessive wait for frame. Reporting connection closed. Error N14/%d",
              errno);
    }
    ++m_noFrameCount;
    CGLogTopic(g_logLevelRepeatedFrames, "WaitForVideoFrame: Wanted to show frame, but none available. Happened %4d times.",
               static_cast<int>(m_noFrameCount));
    // The previous frame's description is returned unchanged, so the caller can recognise a repeat
    // by its frame number.
    return m_currentFrame;
}

// Counted by the engine from the packets' warning lines, which the client's
// event-hub destination always takes.
uint32_t NativeAC::MalformedPackets()
{
    return m_client ? m_client->GetMalformedPacketCount() : 0;
}

bool NativeAC::IsCurrentFrameDelivered() const
{
    // False throughout a session without video, even though WaitForVideoFrame keeps counting
    // there.
    return m_videoTarget && m_currentFrame.frameNumber != 0xFFFFFFFFu &&
           m_videoTarget->GetCurrentFrameKind() != CG_FRAME_KIND_PLACEHOLDER;
}

bool NativeAC::ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms)
{
    return m_client ? m_client->ReportFrameStage(frame, stage, ms) : false;
}

uint32_t NativeAC::StageClockMs() { return m_client ? m_client->NowMs() : NowMs(); }

uint32_t NativeAC::GetFrameStageTime(uint32_t stage)
{
    if (!m_connected.load() || !m_client)
        return 0;
    CClientFrameTimings& table = m_client->FrameTimings();
    // The newest frame is looked up on each call, so two calls for different stages may speak of
    // different frames if one arrives in between.
    return table.GetElapsed(table.GetNewestId(), stage);
}

uint32_t NativeAC::GetInputStageTime(uint32_t stage)
{
    if (!m_connected.load() || !m_client)
        return 0;
    CStageTimingTable& table = m_client->InputTimings();
    return table.GetElapsed(table.GetNewestId(), stage);
}

std::u16string NativeAC::GetStatsJSON()
{
    return m_client ? UTF8ToWide(m_client->GetStatsJSON()) : std::u16string(u"{}");
}

void NativeAC::GetSessionIdentifiers(PageValue* server, PageValue* sessionId, PageValue* gameId, PageValue* userId,
                                     PageValue* requestId)
{
    if (server)
        *server = m_server;
    if (sessionId)
        *sessionId = m_sessionId;
    if (gameId)
        *gameId = m_gameId;
    if (userId)
        *userId = m_userId;
    if (requestId)
        *requestId = m_requestId;
}

int NativeAC::GetConnectionHealth()
{
    return m_reportingTarget ? static_cast<int>(m_reportingTarget->GetHealthAverage()) : -1;
}

bool NativeAC::GetGameEvent(std::u16string* text)
{
    if (!m_reportingTarget)
        return false;
    int player = 0;
    std::string event;
    // Popping removes the event, so each is handed out once. With a null text it is taken and
    // discarded, and the player number is not passed on.
    if (!m_reportingTarget->PopGameEvent(&player, &event))
        return false;
    if (text)
        *text = UTF8ToWide(event);
    return true;
}

// ---- Saves, pause and input ---------------------------------------------------------------

std::u16string NativeAC::GetLastSaveResult()
{
    if (!m_connected.load() || !m_client)
        return u"Save error: not connected";
    return UTF8ToWide(m_client->GetLastSaveResult());
}

bool NativeAC::SendSaveRequest(const std::u16string& text, int player)
{
    if (!m_connected.load() || !m_client)
        return false;
    return m_client->SendSaveRequest(player, Narrow(text));
}

void NativeAC::EnablePauseControl()
{
    if (m_client)
        m_client->EnablePauseControl();
}

void NativeAC::PauseGame()
{
    if (m_connected.load() && m_client)
        m_client->PauseGame();
    // Outside the test, so the tracked positions are reset even when there is no connection to
    // pause.
    m_tracker.ResetPositions();
}

void NativeAC::ResumeGame(int flag)
{
    if (!m_connected.load() || !m_client)
        return;
    m_client->ResumeGame(flag);
    // Input held from before the pause is cleared in the target, the hotkeys and the tracker
    // alike; otherwise a button released during the pause could still count as pressed.
    if (m_inputTarget)
        m_inputTarget->ClearInput(kClearAllInput);
    m_hotkeys.ReleaseStart();
    m_altStartPressed = false;
    m_tracker.ResetPositions();
}

void NativeAC::SetInputHold()
{
    if (m_connected.load() && m_inputTarget)
        m_inputTarget->SuspendInput();
}

void NativeAC::ClearInputHold()
{
    if (m_connected.load() && m_inputTarget)
        m_inputTarget->ResumeInput();
}

void NativeAC::SendKeyboardEvent(int key, int location, bool pressed)
{
    if (!m_connected.load() || !m_inputTarget)
        return;
    // The values are captured by copy because the function may run after this call has returned.
    // Unlike pointer, start and touch events, keys are not held back while the game is paused.
    m_inputTarget->QueueInputFunction(
        [key, location, pressed](CACInputTarget& target) { target.ReceiveKeyboardEvent(key, location, pressed); });
}

void NativeAC::SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int stage)
{
    if (!m_connected.load() || !m_inputTarget || IsGamePaused())
        return;
    m_inputTarget->QueueInputFunction([=](CACInputTarget& target) {
        target.ReceivePointerEvent(pointerId, pointerClass, x, y, buttons, stage);
    });
}

void NativeAC::SendStartButton(int player, bool pressed)
{
    if (!m_connected.load() || !m_inputTarget || IsGamePaused())
        return;
    m_inputTarget->QueueInputFunction(
        [player, pressed](CACInputTarget& target) { target.ReceiveStartButton(player, pressed); });
}

void NativeAC::SendTouchButton(int buttonCode, bool pressed)
{
    if (!m_connected.load() || !m_inputTarget || IsGamePaused())
        return;
    // Goes to the target directly and not through its function queue, so it may overtake events
    // queued just before it.
    m_inputTarget->ReceiveTouchButtonEvent(buttonCode, pressed);
}

void NativeAC::InjectInput(int player, int code, uint32_t value, bool flag)
{
    if (!m_connected.load() || !m_client || !m_inputTarget)
        return;
    // The queued function keeps a plain pointer to the client and must not run once the client is
    // gone; Shutdown stops the polling thread before it resets the client.
    CCGEngineClient* client = m_client.get();
    m_inputTarget->QueueInputFunction([client, player, code, value, flag](CACInputTarget& target) {
        if (target.IsRawMode())
            target.InjectJoystickButtons(player, code, value, flag);
        else
            client->SubmitJoystickInput(static_cast<unsigned>(player), static_cast<unsigned>(code),
                                        static_cast<uint16_t>(value), flag);
    });
}

std::u16string NativeAC::ResetMapper(const std::u16string& inputMap)
{
    if (!m_connected.load() || !m_inputTarget)
        return u"ERROR: Not connected to server";
    return m_inputTarget->ResetMapper(inputMap);
}

void NativeAC::SetInputMapperMode(int mode)
{
    if (m_inputTarget)
        m_inputTarget->SetMapperMode(mode);
}

bool NativeAC::IsKeyUsedByGame(int key)
{
    return m_inputTarget ? m_inputTarget->IsKeyUsed(key) : false;
}

bool NativeAC::GameUsesKeyboard()
{
    return m_inputTarget ? m_inputTarget->UsesKeyboard() : false;
}

int NativeAC::GetLocalPlayerCount()
{
    return m_inputTarget ? m_inputTarget->GetPlayerCount() : 0;
}

GamepadIdList NativeAC::GetPlayerGamepads(int player)
{
    return m_inputTarget ? m_inputTarget->GetPlayerGamepads(player) : GamepadIdList{};
}

bool NativeAC::IsShiftToggleEnabled()
{
    // Without an input target this answers true, as does IsInitialStartEnabled, while the other
    // input queries fall back to false, 0 or an empty list.
    return m_inputTarget ? m_inputTarget->GetShiftToggles() : true;
}

bool NativeAC::IsInitialStartEnabled()
{
    return m_inputTarget ? m_inputTarget->GetInitialStart() : true;
}

int NativeAC::GetPointerMode()
{
    // The conditional binds more loosely than the and, so both tests decide between the target's
    // mode and 0.
    return m_connected.load() && m_inputTarget ? m_inputTarget->GetMouseMode() : 0;
}

CCGDataDisplay* NativeAC::GetDataDisplay()
{
    if (!m_connected.load() || !m_videoTarget)
        return nullptr;
    return &m_videoTarget->GetDataDisplay(0);
}

void NativeAC::RestartDataDisplayTimers()
{
    if (!m_videoTarget)
        return;
    // Players are one byte on the wire: every display has a key below 256.
    constexpr int kPlayerKeys = 256;
    for (int player = 0; player < kPlayerKeys; ++player)
        if (CCGDataDisplay* display = m_videoTarget->FindDataDisplay(player))
            display->RestartTimers();
}

void NativeAC::SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height)
{
    if (m_client)
        m_client->SetTestcardImage(pixels, width, height);
}

bool NativeAC::TakeBackButtonPress()
{
    return m_hotkeys.TakeBackPress();
}

bool NativeAC::TakeDebugTogglePress()
{
    return m_hotkeys.TakeDebugToggle();
}

int NativeAC::TakeKeyboardToggleRequest()
{
    return m_hotkeys.TakeKeyboardToggle(m_inputTarget && m_inputTarget->UsesKeyboard());
}

void NativeAC::SetVolume(int volume)
{
    if (!m_audioTarget)
        return;
    CGLog(CGLOG_IMPORTANT, "Setting volume: %02d%%", volume & 0xFF);
    m_audioTarget->SetVolume(volume);
}

void NativeAC::Mute()
{
    if (m_audioTarget)
        m_audioTarget->Mute();
}

void NativeAC::Unmute()
{
    if (m_audioTarget)
        m_audioTarget->Unmute();
}

uint32_t NativeAC::ReviewSyncTimings()
{
    // Without a client the stored value is returned as it is, so a caller still sees the result of
    // the last review.
    if (!m_client)
        return g_syncValue.load();
    const uint32_t value = m_client->ReviewSync(g_syncValue.load());
    g_syncValue.store(value);
    return value;
}

}  // namespace QuorvellaConnection
