/*
 * Mixes queued 16-bit PCM buffers into one output stream that an AudioDevice pulls, and reports
 * each buffer's progress to a voice callback. The device calls MasteringVoice::Render, which has
 * each source voice add its samples to a shared 32-bit buffer, then scales, clamps and writes the
 * result. Mixing never calls the owner itself: it queues events, which a thread per source voice
 * delivers. Locks nest one way, the mix lock first and a voice's own lock inside it. A source
 * voice reaches its mastering voice through a raw pointer while being destroyed, so sources must
 * go first.
 */
#include "platform/audio/XAudio2.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"

namespace {

class MasteringVoice;
class Engine;

class SourceVoice final : public IXAudio2SourceVoice {
public:
    SourceVoice(Engine* engine, MasteringVoice* master, const WAVEFORMATEX& format, IXAudio2VoiceCallback* callback)
        : m_engine(engine), m_master(master), m_format(format), m_callback(callback)
    {
        // Started in the body, once the lock, queues and flags the thread uses have been
        // constructed.
        m_thread = std::thread([this] { CallbackThread(); });
    }

    // Queues a reference to the caller's samples without copying them. The play range is turned
    // into byte positions here; its alignment to whole frames is checked when the buffer's turn
    // comes.
    int32_t SubmitSourceBuffer(const XAUDIO2_BUFFER& buffer) override
    {
        if (!buffer.pAudioData || buffer.AudioBytes == 0)
            return XAUDIO2_E_INVALIDARG;
        uint32_t bytes = buffer.AudioBytes;
        if (buffer.PlayLength != 0) {
            // Computed in 64 bits so that a huge range cannot wrap and pass the check. With 4-byte
            // frames, PlayBegin 100 and PlayLength 200 give an end at byte 1200 and a start at
            // byte 400, so 800 bytes play.
            const uint64_t wanted = (static_cast<uint64_t>(buffer.PlayBegin) + buffer.PlayLength) * m_format.nBlockAlign;
            if (wanted > buffer.AudioBytes)
                return XAUDIO2_E_INVALIDARG;
            bytes = static_cast<uint32_t>(wanted);
        }
        const uint32_t begin = buffer.PlayBegin * m_format.nBlockAlign;
        if (begin >= bytes)
            return XAUDIO2_E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(Pending{buffer.pAudioData, bytes, begin, buffer.pContext, false});
        return XAUDIO2_S_OK;
    }

    int32_t Start(uint32_t, uint32_t) override
    {
        // Until this is set MixInto returns early, so buffers may be queued beforehand and none is
        // consumed.
        m_started.store(true);
        return XAUDIO2_S_OK;
    }

    uint32_t GetBuffersQueued() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Includes the buffer now playing. A buffer leaves the queue when its End event is queued,
        // so the count can drop before OnBufferEnd has run.
        return static_cast<uint32_t>(m_queue.size());
    }

    int32_t FlushSourceBuffers() override
    {
        bool notify = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                // A started buffer stays and plays on, so the flushed buffers behind it are
                // reported ended before it is.
                if (it->started) {
                    ++it;
                    continue;
                }
                m_events.push_back(Event{Event::End, it->context});
                it = m_queue.erase(it);
                notify = true;
            }
        }
        if (notify)
            m_wake.notify_one();
        return XAUDIO2_S_OK;
    }

    void DestroyVoice() override;

    // Device thread, under the mastering voice's mix lock: adds this voice's
    // next samples into acc (sample count = frames x channels).
    void MixInto(int32_t* acc, size_t samples)
    {
        if (!m_started.load())
            return;
        bool notify = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            size_t done = 0;
            // Runs on into the next buffer within one call, so consecutive buffers join without a
            // gap. If 1024 samples are wanted and the front buffer has 300 left, the next one
            // supplies 724. When the queue runs dry the rest of acc is left as it was, which adds
            // silence.
            while (done < samples && !m_queue.empty()) {
                Pending& p = m_queue.front();
                if (!p.started) {
                    p.started = true;
                    // A buffer that is not whole sample frames of 16-bit PCM
                    // cannot be played: reported as a voice error, skipped.
                    if (m_format.wBitsPerSample != 16 || (p.bytes - p.offset) % m_format.nBlockAlign != 0) {
                        // The event is queued before the pop because p refers to the front
                        // element. A buffer rejected here gets an Error and no Start or End.
                        m_events.push_back(Event{Event::Error, p.context});
                        m_queue.pop_front();
                        notify = true;
                        continue;
                    }
                    m_events.push_back(Event{Event::Start, p.context});
                    notify = true;
                }
                // Counts single 16-bit samples, not frames: a stereo frame is two.
                const size_t available = (p.bytes - p.offset) / 2;
                const size_t take = std::min(available, samples - done);
                const uint8_t* from = p.data + p.offset;
                for (size_t i = 0; i < take; ++i) {
                    int16_t s;
                    // Copied bytewise because the caller's data need not be aligned for int16_t.
                    std::memcpy(&s, from + i * 2, 2);
                    acc[done + i] += s;
                }
                done += take;
                p.offset += static_cast<uint32_t>(take * 2);
                if (p.offset >= p.bytes) {
                    // Reported once the last sample has been mixed, which is before it is heard.
                    // The data is not read again after this.
                    m_events.push_back(Event{Event::End, p.context});
                    m_queue.pop_front();
                    notify = true;
                }
            }
        }
        if (notify)
            m_wake.notify_one();
    }

    const WAVEFORMATEX& Format() const { return m_format; }

private:
    // Positions are in bytes from data: offset is the next byte to mix and bytes is the end of the
    // range, not its length.
    struct Pending {
        const uint8_t* data;
        uint32_t bytes;
        uint32_t offset;
        void* context;
        bool started;
    };
    struct Event {
        enum Kind { Start, End, Error } kind;
        void* context;
    };

    // Private, so the voice can be deleted only through DestroyVoice, which joins the thread
    // first.
    ~SourceVoice() override = default;

    void CallbackThread()
    {
        pthread_setname_np(pthread_self(), "XAudio2Voice");
        std::deque<Event> batch;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return m_stop || !m_events.empty(); });
                // Leaves only when stopping with no events left, so events queued before the stop
                // are still delivered.
                if (m_events.empty() && m_stop)
                    return;
                batch.swap(m_events);
            }
            // Outside the lock: the callback takes the target's own locks.
            for (const Event& e : batch) {
                // Without a callback the events are still drained, so they do not pile up.
                if (!m_callback)
                    continue;
                switch (e.kind) {
                case Event::Start: m_callback->OnBufferStart(e.context); break;
                case Event::End: m_callback->OnBufferEnd(e.context); break;
                case Event::Error: m_callback->OnVoiceError(e.context, XAUDIO2_E_INVALIDARG); break;
                }
            }
            batch.clear();
        }
    }

    Engine* m_engine;
    MasteringVoice* m_master;
    WAVEFORMATEX m_format;
    IXAudio2VoiceCallback* m_callback;
    std::mutex m_lock;  // the queue, the events and the stop flag
    std::condition_variable m_wake;
    std::deque<Pending> m_queue;
    std::deque<Event> m_events;
    bool m_stop = false;
    // Atomic because Start sets it on the caller's thread and MixInto reads it without taking
    // m_lock.
    std::atomic<bool> m_started{false};
    std::thread m_thread;
};

class MasteringVoice final : public IXAudio2MasteringVoice {
public:
    MasteringVoice(Engine* engine, uint32_t channels, uint32_t rate) : m_engine(engine), m_channels(channels), m_rate(rate) {}

    int32_t SetVolume(float volume) override
    {
        m_volume.store(std::clamp(volume, 0.0f, 1.0f));
        return XAUDIO2_S_OK;
    }
    float GetVolume() const override { return m_volume.load(); }
    void DestroyVoice() override;

    void Render(uint8_t* out, size_t bytes)
    {
        const size_t samples = bytes / 2;
        std::lock_guard<std::mutex> lock(m_mixLock);
        if (m_acc.size() < samples)
            m_acc.resize(samples);  // only grows: steady playing allocates nothing
        // The buffer is reused and the voices add into it, so it must be cleared first; with no
        // voices this yields silence.
        std::fill(m_acc.begin(), m_acc.begin() + static_cast<ptrdiff_t>(samples), 0);
        for (SourceVoice* source : m_sources)
            source->MixInto(m_acc.data(), samples);
        const float volume = m_volume.load();
        for (size_t i = 0; i < samples; ++i) {
            int32_t v = m_acc[i];
            // Volume is applied to the sum before clamping. Two voices at 30000 sum to 60000:
            // volume 0.5 gives 30000 undistorted, while full volume clamps to 32767.
            if (volume < 1.0f)
                v = static_cast<int32_t>(static_cast<float>(v) * volume);
            const int16_t s = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
            std::memcpy(out + i * 2, &s, 2);
        }
        if (bytes % 2)
            out[bytes - 1] = 0;
    }

    void Add(SourceVoice* source)
    {
        std::lock_guard<std::mutex> lock(m_mixLock);
        m_sources.push_back(source);
    }
    // Once it returns the device thread no longer reaches the source.
    void Remove(SourceVoice* source)
    {
        // Render holds this lock for the whole mix, so this waits for a mix in progress.
        std::lock_guard<std::mutex> lock(m_mixLock);
        m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
    }
    uint32_t Channels() const { return m_channels; }
    uint32_t Rate() const { return m_rate; }

    ~MasteringVoice() override = default;

private:
    Engine* m_engine;
    uint32_t m_channels;
    uint32_t m_rate;
    std::atomic<float> m_volume{1.0f};
    std::mutex m_mixLock;  // "XAudio2Mix": the source list and the mix buffer
    std::vector<SourceVoice*> m_sources;
    std::vector<int32_t> m_acc;
};

class Engine final : public IXAudio2 {
public:
    explicit Engine(std::unique_ptr<AudioDevice> device) : m_device(std::move(device)) {}

    ~Engine() override
    {
        // Voices the owner forgot are stopped in the order the rule asks for.
        while (!m_sources.empty())
            m_sources.back()->DestroyVoice();
        if (m_master)
            m_master->DestroyVoice();
    }

    int32_t CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t sampleRate, uint32_t,
                                 const char*, const void*, uint32_t) override
    {
        if (!voice)
            return XAUDIO2_E_INVALIDARG;
        *voice = nullptr;
        if (m_master)
            return XAUDIO2_E_INVALID_CALL;  // one device, one mastering voice
        if (channels == 0 || channels > 8 || sampleRate < 1000 || sampleRate > 200000)
            return XAUDIO2_E_INVALIDARG;
        auto* master = new MasteringVoice(this, channels, sampleRate);
        // The device may call Render before Open returns, so the voice is complete by then and the
        // lambda captures it directly instead of going through m_master.
        if (!m_device->Open(sampleRate, channels, [master](uint8_t* out, size_t bytes) { master->Render(out, bytes); })) {
            delete master;
            return XAUDIO2_E_DEVICE_INVALIDATED;
        }
        m_master = master;
        *voice = master;
        return XAUDIO2_S_OK;
    }

    int32_t CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX& format, uint32_t, float,
                              IXAudio2VoiceCallback* callback, const void*, const void*) override
    {
        if (!voice)
            return XAUDIO2_E_INVALIDARG;
        *voice = nullptr;
        if (!m_master)
            return XAUDIO2_E_INVALID_CALL;
        // No sample-rate or channel conversion and only 16-bit PCM.
        if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 ||
            format.nChannels != m_master->Channels() || format.nSamplesPerSec != m_master->Rate() ||
            format.nBlockAlign != format.nChannels * 2)
            return XAUDIO2_E_INVALIDARG;
        auto* source = new SourceVoice(this, m_master, format, callback);
        // From here the device thread can reach the voice, but it stays silent until Start.
        m_master->Add(source);
        m_sources.push_back(source);
        *voice = source;
        return XAUDIO2_S_OK;
    }

    void Forget(SourceVoice* source) { m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end()); }
    void ForgetMaster()
    {
        // Closed while the mastering voice still exists, since the render function holds a raw
        // pointer to it.
        m_device->Close();
        m_master = nullptr;
    }

private:
    std::unique_ptr<AudioDevice> m_device;
    MasteringVoice* m_master = nullptr;
    // Has no lock of its own, so creating and destroying voices must not overlap between threads.
    std::vector<SourceVoice*> m_sources;
};

// The order matters: leave the mix so the device thread stops using the voice, queue the last End
// events, join the thread that delivers them, and only then delete. As it joins the callback
// thread, it must not be called from one of this voice's own callbacks.
void SourceVoice::DestroyVoice()
{
    m_master->Remove(this);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // What was queued is over: every buffer's owner hears its end, so
        // nothing waits for a buffer that will never play.
        for (const Pending& p : m_queue)
            m_events.push_back(Event{Event::End, p.context});
        m_queue.clear();
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    m_engine->Forget(this);
    delete this;
}

void MasteringVoice::DestroyVoice()
{
    m_engine->ForgetMaster();  // closes the device: no render call after this
    delete this;
}

}  // namespace

std::unique_ptr<IXAudio2> XAudio2Create(std::unique_ptr<AudioDevice> device)
{
    if (!device)
        return nullptr;
    return std::make_unique<Engine>(std::move(device));
}
