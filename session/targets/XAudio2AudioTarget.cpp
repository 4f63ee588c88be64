/*
 * Plays PCM buffers through a mastering voice and a source voice, which are created when a format
 * is first prepared or submitted and rebuilt when it changes. SubmitAudio copies each accepted
 * buffer into a record, queues it on the source voice and passes the record as the callback
 * context. The voice callbacks only set atomic fields in that record; later submissions collect
 * the finished records and reuse them. The audio lock guards the engine, the voices and the record
 * lists, and methods ending in Locked expect the caller to hold it.
 */
#include "session/targets/XAudio2AudioTarget.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log/CGLog.h"
#include "media/buffers/CAudioBuffer.h"
#include "platform/audio/AudioDevice.h"

namespace {

// Process-wide arrival statistics, shared by every audio target (a session
// has one at a time). Atomics: only one thread submits, but the numbers must
// not tear if a second target ever did.
struct ArrivalStatistics {
    // 0 means that no packet has arrived yet in this process.
    std::atomic<uint32_t> firstPacketTime{0};
    std::atomic<uint32_t> intervalStart{0};
    std::atomic<uint32_t> totalBytes{0};
    std::atomic<uint32_t> intervalBytes{0};
    // The last large deviation in Hz, and below it how many times in a row that exact figure has
    // come back.
    std::atomic<uint32_t> lastMismatch{0};
    std::atomic<uint32_t> mismatchRepeats{0};
};
ArrivalStatistics g_arrival;

// A machine without a sound device still plays the picture: its user is
// told once a process, in plain words, on the terminal and in the log.
std::atomic<bool> g_toldNoSoundDevice{false};

void TellNoSoundDevice()
{
    std::string reason;
    // The failure is taken first, so the once-only flag is used up only when there really is a
    // reason to print.
    if (!TakeSdlAudioOpenFailure(&reason) || g_toldNoSoundDevice.exchange(true))
        return;
    CGLog(CGLOG_WARNING, "no sound device: playing without sound (%s)", reason.c_str());
    std::fprintf(stderr, "no sound device: playing without sound (%s)\n", reason.c_str());
}

// A measured rate this far from the format's is worth a line.
constexpr long kRateMismatchHz = 2000;
constexpr uint32_t kArrivalIntervalMs = 1000;

}  // namespace

// The context is the BufferRecord given as pContext on submission. Only an atomic is written here,
// because this runs on the voice's callback thread, which must not take the audio lock.
void XAudio2AudioTarget::QVVoiceManager::OnBufferStart(void* context)
{
    if (auto* record = static_cast<BufferRecord*>(context))
        record->startedReading.store(m_owner->Now());
}

// Marks the record and leaves its removal to RemoveFinishedLocked. Removing it here would need the
// audio lock, which DestroyVoicesLocked's caller holds while it waits for this thread to end.
void XAudio2AudioTarget::QVVoiceManager::OnBufferEnd(void* context)
{
    if (auto* record = static_cast<BufferRecord*>(context))
        record->finished.store(1);
}

// A buffer that failed counts as finished, otherwise its record would stay in the queue and use up
// a place.
void XAudio2AudioTarget::QVVoiceManager::OnVoiceError(void* context, int32_t)
{
    OnBufferEnd(context);
}

// A failed engine creation does not throw: the object stays usable, and SubmitAudio and
// PrepareFormat then return false.
XAudio2AudioTarget::XAudio2AudioTarget(std::unique_ptr<AudioDevice> device, OSATimeProvider* clock)
{
    if (clock)
        m_clock.Override(clock);
    CCritSectLock lock(m_audioObjectCritSect);
    m_engine = XAudio2Create(std::move(device));
    if (!m_engine)
        CGLog(CGLOG_ERROR, "XAudio: Could not create xAudio engine : 0x%08x", static_cast<unsigned>(XAUDIO2_E_FAIL));
}

XAudio2AudioTarget::~XAudio2AudioTarget()
{
    // The voices must be gone before the records are cleared, since the source voice reads the
    // records' data and its callbacks write to them.
    Shutdown();
    CCritSectLock lock(m_audioObjectCritSect);
    for (const auto& record : m_records)
        CGLog(CGLOG_NONE, "Buffer %d deleted - created: %ld : submitted %ld : started reading %ld",
              static_cast<int>(record->number), static_cast<long>(record->created),
              static_cast<long>(record->submitted), static_cast<long>(record->startedReading.load()));
    m_records.clear();
}

void XAudio2AudioTarget::Shutdown()
{
    CCritSectLock lock(m_audioObjectCritSect);
    ReleaseLocked();
}

uint32_t XAudio2AudioTarget::Now()
{
    return static_cast<uint32_t>(m_clock.GetTimeMs());
}

void XAudio2AudioTarget::DestroyVoicesLocked()
{
    // The source voice first: destroying it joins its callback thread, which
    // takes no lock, so holding ours here cannot deadlock.
    if (m_sourceVoice) {
        m_sourceVoice->DestroyVoice();
        m_sourceVoice = nullptr;
    }
    if (m_masteringVoice) {
        m_masteringVoice->DestroyVoice();
        m_masteringVoice = nullptr;
    }
}

// Calling this again does nothing, as a null engine ends it early. The engine is created only in
// the constructor, so after this the target stays silent.
void XAudio2AudioTarget::ReleaseLocked()
{
    if (!m_engine)
        return;
    DestroyVoicesLocked();
    m_engine.reset();
}

// Takes a percentage and uses only its low byte: 50 gives a gain of 0.5, and 300 becomes 44 and
// gives 0.44. It needs a mastering voice; a call made before there is one only logs, and the value
// is not kept.
void XAudio2AudioTarget::SetVolume(int volume)
{
    const int v = volume & 0xFF;
    CCritSectLock lock(m_audioObjectCritSect);
    if (!m_masteringVoice) {
        CGLog(CGLOG_WARNING, "SetVolume: Not set as audio not set up");
        return;
    }
    if (v == 0) {
        m_masteringVoice->SetVolume(0.0f);
        CGLog(CGLOG_IMPORTANT, "SetVolume: volume set to 0");
    } else if (v == 100) {
        m_masteringVoice->SetVolume(1.0f);
        CGLog(CGLOG_IMPORTANT, "SetVolume: volume set to full");
    } else {
        m_masteringVoice->SetVolume(static_cast<float>(v) / 100.0f);
        CGLog(CGLOG_IMPORTANT, "SetVolume: volume set to %d", v);
    }
}

// Lets the voices be made ahead of the first buffer; SubmitAudio goes through the same preparation
// and then finds them ready.
bool XAudio2AudioTarget::PrepareFormat(int, const CAudioBufferInfo& format)
{
    CCritSectLock lock(m_audioObjectCritSect);
    return PrepareVoicesLocked(format);
}

// Returns true when a source voice for exactly this format exists. A change in rate, channels or
// sample size drops both voices, because the mastering voice was also opened with the old rate and
// channels.
bool XAudio2AudioTarget::PrepareVoicesLocked(const CAudioBufferInfo& format)
{
    if (m_sourceVoice &&
        (m_waveFormat.nSamplesPerSec != format.sampleRate || m_waveFormat.nChannels != format.channels ||
         m_waveFormat.wBitsPerSample != format.bitsPerSample)) {
        DestroyVoicesLocked();
        CGLog(CGLOG_INFO, "Audio format has changed. Destroying old voices");
    }
    if (m_sourceVoice)
        return true;
    WAVEFORMATEX wave;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<uint16_t>(format.channels);
    wave.nSamplesPerSec = format.sampleRate;
    wave.wBitsPerSample = static_cast<uint16_t>(format.bitsPerSample);
    // One frame in bytes: 2 channels of 16 bits make 4, so 48000 frames a second come to 192000
    // bytes.
    wave.nBlockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    wave.cbSize = 18;
    // Stored before the engine check, so GetWaveFormat reports the requested format even when
    // there is no engine.
    m_waveFormat = wave;
    if (!m_engine) {
        CGLog(CGLOG_TRACE, "No audio driver: There will be no sound.");
        return false;
    }
    // The mastering voice comes first, as the source voice plays into it. It gets the source's
    // rate and channel count because the source voice below is created without rate conversion.
    int32_t result = m_engine->CreateMasteringVoice(&m_masteringVoice, format.channels, format.sampleRate, 0,
                                                    nullptr, nullptr, AudioCategory_GameEffects);
    if (result != XAUDIO2_S_OK) {
        CGLog(CGLOG_ERROR, "XAudio: Could not create mastering voice  : 0x%08x : channels : %d : samples : %u",
              static_cast<unsigned>(result), static_cast<int>(format.channels), format.sampleRate);
        TellNoSoundDevice();
        // Dropping the engine makes this final: later buffers stop at the engine check and do not
        // try to open the device again.
        ReleaseLocked();
        return false;
    }
    result = m_engine->CreateSourceVoice(&m_sourceVoice, m_waveFormat, XAUDIO2_VOICE_NOPITCH | XAUDIO2_VOICE_NOSRC,
                                         2.0f, &m_voiceManager, nullptr, nullptr);
    if (result == XAUDIO2_S_OK) {
        CGLog(CGLOG_NONE, "Audio details : %d samples/sec, %d channels, %d, bitsPerSample WAVE_FORMAT_PCM",
              static_cast<int>(m_waveFormat.nSamplesPerSec), static_cast<int>(m_waveFormat.nChannels),
              static_cast<int>(m_waveFormat.wBitsPerSample));
        return true;
    }
    CGLog(CGLOG_ERROR, "Could not create source voice : 0x%08x", static_cast<unsigned>(result));
    if (result == XAUDIO2_E_INVALID_CALL) {
        ReleaseLocked();
    } else {
        // The mastering voice alone plays nothing; the next buffer tries the
        // pair again (a format this layer cannot play keeps failing here).
        DestroyVoicesLocked();
    }
    return false;
}

// Takes finished records out of the queue and keeps their storage for reuse. The spare list is
// capped at kMaxQueuedBuffers + 1, the most the queue itself can hold; anything beyond that is
// freed by the erase.
void XAudio2AudioTarget::RemoveFinishedLocked()
{
    for (auto it = m_records.begin(); it != m_records.end();) {
        BufferRecord& record = **it;
        if (!record.finished.load()) {
            ++it;
            continue;
        }
        CGLog(CGLOG_NONE, "Buffer %d deleted - created: %ld : submitted %ld : started reading %ld",
              static_cast<int>(record.number), static_cast<long>(record.created), static_cast<long>(record.submitted),
              static_cast<long>(record.startedReading.load()));
        if (m_spareRecords.size() <= kMaxQueuedBuffers)
            m_spareRecords.push_back(std::move(*it));
        it = m_records.erase(it);
    }
}

// Measures how fast audio really arrives and compares it with the prepared format. It takes the
// audio lock itself for a short copy of the format, so SubmitAudio calls it before locking.
void XAudio2AudioTarget::UpdateArrivalStatistics(size_t bytes)
{
    const uint32_t now = Now();
    if (g_arrival.firstPacketTime.load() == 0) {
        // A clock reading of 0 is stored as 1, because 0 stands for "no packet yet" and would
        // start the statistics again.
        g_arrival.firstPacketTime.store(now ? now : 1);
        g_arrival.intervalStart.store(now);
        CGLog(CGLOG_IMPORTANT,
              "XAudio first actual packet at %u (data may have been received before, but if we were muted it "
              "wouldn't get this far)",
              now);
    }
    g_arrival.totalBytes.fetch_add(static_cast<uint32_t>(bytes));
    g_arrival.intervalBytes.fetch_add(static_cast<uint32_t>(bytes));
    const uint32_t elapsed = now - g_arrival.intervalStart.load();
    WAVEFORMATEX wave;
    {
        CCritSectLock lock(m_audioObjectCritSect);
        wave = m_waveFormat;
    }
    // Until more than a second has passed and a format is known, the bytes simply keep adding up.
    // The zero checks also protect the division below.
    if (elapsed <= kArrivalIntervalMs || wave.nChannels == 0 || wave.wBitsPerSample == 0 || wave.nBlockAlign == 0)
        return;
    const uint32_t interval = g_arrival.intervalBytes.load();
    // Bytes become frames, then frames per whole second: 192000 bytes at 4 bytes a frame after
    // 1005 ms give 48000. The divisor is at least 1, since elapsed is above 1000 here.
    const long rate = static_cast<long>(interval / wave.nBlockAlign / (elapsed / 1000));
    CGLog(CGLOG_NONE, "%d audio bytes received. That's %ld since last time, %ldHz",
          static_cast<int>(g_arrival.totalBytes.load()), static_cast<long>(interval), rate);
    // The two totals are equal during the first interval, so that one is not judged.
    if (g_arrival.totalBytes.load() > interval) {
        const long difference = std::labs(rate - static_cast<long>(wave.nSamplesPerSec));
        if (difference > kRateMismatchHz) {
            // 44100 measured against 48000 differs by 3900, which is over the limit. The first two
            // sightings of that same figure log at the lowest level used here, the third as a
            // warning and the fourth as an error.
            if (static_cast<uint32_t>(difference) == g_arrival.lastMismatch.load()) {
                g_arrival.mismatchRepeats.fetch_add(1);
            } else {
                g_arrival.lastMismatch.store(static_cast<uint32_t>(difference));
                g_arrival.mismatchRepeats.store(0);
            }
            const uint32_t repeats = g_arrival.mismatchRepeats.load();
            const int level = repeats >= 3 ? CGLOG_ERROR : repeats == 2 ? CGLOG_WARNING : CGLOG_NONE;
            CGLog(level, "Audio spec says %ldHz, actually received %ldHz", static_cast<long>(wave.nSamplesPerSec),
                  rate);
        }
    }
    g_arrival.intervalBytes.store(0);
    g_arrival.intervalStart.store(now);
}

void XAudio2AudioTarget::Mute()
{
    CCGAudioBase::Mute();
    CCritSectLock lock(m_audioObjectCritSect);
    // Drops the sound already queued on the voice, so it does not play on after the mute. The
    // records stay in m_records until they are marked finished and collected.
    if (m_sourceVoice)
        m_sourceVoice->FlushSourceBuffers();
}

// Returns true only when the voice has accepted the buffer. A full queue, missing voices, an empty
// buffer or a refused submission all give false.
bool XAudio2AudioTarget::SubmitAudio(int, CAudioBuffer& buffer)
{
    UpdateArrivalStatistics(buffer.GetSize());
    CCritSectLock lock(m_audioObjectCritSect);
    if (!m_engine) {
        // With no engine nothing new is queued, but records finished earlier are still collected.
        RemoveFinishedLocked();
        return false;
    }
    // Finished records still count towards the size, so they are collected first, and the packet
    // is dropped only if the queue is still over the limit.
    if (m_records.size() > kMaxQueuedBuffers) {
        RemoveFinishedLocked();
        if (m_records.size() > kMaxQueuedBuffers) {
            CGLog(CGLOG_NONE, "Packet binned");
            m_binned.fetch_add(1);
            // Dropped, and said so: the caller must not count it as played.
            return false;
        }
    }
    CGLog(CGLOG_NONE, "Num audio buffers: %d ", static_cast<int>(m_records.size()));
    if (!PrepareVoicesLocked(buffer.GetInfo()))
        return false;
    const size_t size = buffer.GetSize();
    // Also keeps the PlayLength division below from dividing by zero.
    if (size == 0 || m_waveFormat.nBlockAlign == 0) {
        RemoveFinishedLocked();
        return false;
    }
    std::unique_ptr<BufferRecord> record;
    if (!m_spareRecords.empty()) {
        record = std::move(m_spareRecords.back());
        m_spareRecords.pop_back();
        // A reused record still says finished; left that way, RemoveFinishedLocked would recycle
        // it while the voice is reading its data.
        record->finished.store(0);
        record->startedReading.store(0);
    } else {
        record = std::make_unique<BufferRecord>();
    }
    // The voice reads the data after this call has returned, so it needs a copy that does not
    // depend on the caller's buffer.
    record->data.assign(buffer.GetData(), buffer.GetData() + size);
    CGLogHexDump(CGLOG_NONE, record->data.data(), static_cast<unsigned>(size));
    record->number = m_nextBufferNumber++;
    record->created = Now();
    record->submitted = 0;
    // The pointer stays valid after the move, because only the owning unique_ptr moves and not the
    // record on the heap.
    BufferRecord* raw = record.get();
    m_records.push_back(std::move(record));

    XAUDIO2_BUFFER submit;
    submit.AudioBytes = static_cast<uint32_t>(size);
    submit.pAudioData = raw->data.data();
    submit.PlayBegin = 0;
    // Counted in frames, not bytes: 3840 bytes at 4 bytes a frame are 960.
    submit.PlayLength = static_cast<uint32_t>(size / m_waveFormat.nBlockAlign);
    submit.pContext = raw;
    if (m_sourceVoice->SubmitSourceBuffer(submit) == XAUDIO2_S_OK) {
        // Start is called after each accepted buffer, so a voice newly made after a format change
        // begins to play without a separate step.
        m_sourceVoice->Start(0, 0);
        raw->submitted = Now();
        RemoveFinishedLocked();
        return true;
    }
    // A refused buffer gets no end callback, so it is marked by hand for the next line to collect.
    raw->finished.store(1);
    RemoveFinishedLocked();
    return false;
}

// Includes records that have finished but are not collected yet; GetUnfinishedRecordCount leaves
// those out.
size_t XAudio2AudioTarget::GetQueuedRecordCount()
{
    CCritSectLock lock(m_audioObjectCritSect);
    return m_records.size();
}

size_t XAudio2AudioTarget::GetUnfinishedRecordCount()
{
    CCritSectLock lock(m_audioObjectCritSect);
    size_t n = 0;
    for (const auto& record : m_records)
        n += record->finished.load() ? 0 : 1;
    return n;
}

WAVEFORMATEX XAudio2AudioTarget::GetWaveFormat()
{
    CCritSectLock lock(m_audioObjectCritSect);
    return m_waveFormat;
}

bool XAudio2AudioTarget::HasVoices()
{
    CCritSectLock lock(m_audioObjectCritSect);
    return m_sourceVoice != nullptr;
}

// Returns -1 when there is no mastering voice, which keeps that case apart from a volume of 0.
float XAudio2AudioTarget::GetMasterVolume()
{
    CCritSectLock lock(m_audioObjectCritSect);
    return m_masteringVoice ? m_masteringVoice->GetVolume() : -1.0f;
}
