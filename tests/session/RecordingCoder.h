/*
 * Lets a test see which calls a pipeline makes of its coder, in what order and with which bytes.
 * RecordingCoder creates the stages, and they write to one CoderCallLog that the test owns and
 * must keep alive longer than the coder and its stages. Input gathers in a stage's m_frame until
 * Emit copies it to the output buffer, called from EndFrame or, with now=1, from Code. The output
 * format follows the media type, so that type has to be set before Configure.
 */
#pragma once
// A coder whose one stage ("R") records every call the session makes of it,
// for the frame-assembly and audio-path tests. Code appends the input's bytes
// to the frame; EndFrame hands the frame out as the picture (or PCM) and
// clears it. Options, ';'-separated in the method string "[R:...]":
//   whole=0     the stage takes packets one by one (default: whole frames)
//   partial=0   the stage refuses frames without their final packet
//   now=1       Code hands each input out at once (an audio decoder's way)
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/buffers/CAudioBuffer.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "media/buffers/CVideoBuffer.h"

// The mutex lets one thread add calls while another takes them, which holds only as long as both
// go through Add and Take.
struct CoderCallLog {
    // "C<instance>/<flags>:<bytes>" for Code, "E" for EndFrame.
    std::vector<std::string> calls;
    std::mutex mutex;
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // Swapping under the lock reads and empties the log in one step, so no call is lost in
        // between and each Take returns only what came since the last.
        out.swap(calls);
        return out;
    }
};

class RecordingStage : public CCoderStage {
public:
    explicit RecordingStage(CoderCallLog* log) : m_log(log) {}

    // Options are found by plain substring search, so their order does not matter and unknown text
    // is ignored. Each call sets all three switches afresh, and a missing option means its
    // default.
    bool Configure(const std::string& parameters) override
    {
        m_whole = parameters.find("whole=0") == std::string::npos;
        m_partial = parameters.find("partial=0") == std::string::npos;
        m_now = parameters.find("now=1") != std::string::npos;
        SetOutputs();
        return true;
    }

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override
    {
        if (GetMediaType() == CG_MEDIA_AUDIO)
            return std::make_unique<CAudioBuffer>();
        return std::make_unique<CVideoBuffer>();
    }

    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override
    {
        if (!CCoderStage::SetInputFormat(count, formats))
            return false;
        SetOutputs();
        return true;
    }

    void SetOutputs()
    {
        // Cleared first because this runs again after each accepted input format, and exactly one
        // output format must remain.
        m_outputFormats.clear();
        if (GetMediaType() == CG_MEDIA_AUDIO) {
            auto format = std::make_unique<CAudioBufferInfo>();
            format->channels = 1;
            format->bitsPerSample = 16;
            format->sampleRate = 48000;
            format->sampleFormat = 1;
            format->dataFormat = 1;
            m_outputFormats.push_back(std::move(format));
        } else {
            auto format = std::make_unique<CVideoBufferInfo>();
            // The picture is a plain byte stream whose length is set in Emit, so 1 by 1 says
            // nothing about the amount of data.
            format->width = format->regionWidth = 1;
            format->height = format->regionHeight = 1;
            format->pixelFormat = CG_FORMAT_STREAM;
            format->dataFormat = CG_FORMAT_STREAM;
            m_outputFormats.push_back(std::move(format));
        }
    }

    uint32_t Code(int inputIndex, int, uint32_t flags, CDataBuffer* const* inputs, CDataBuffer* const* outputs) override
    {
        const CDataBuffer* in = inputs ? inputs[inputIndex] : nullptr;
        std::string bytes;
        // A call without input is still logged, with no bytes after the colon.
        if (in && in->GetSize())
            bytes.assign(reinterpret_cast<const char*>(in->GetData()), in->GetSize());
        // Only the CF_RESET bit is written, so other flags cannot change the text a test compares
        // with.
        m_log->Add("C" + std::to_string(GetInstanceIndex()) + "/" + std::to_string(flags & CF_RESET) + ":" + bytes);
        m_frame += bytes;
        if (m_now)
            return Emit(outputs);
        return SR_MOREDATA;
    }

    uint32_t EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const* outputs) override
    {
        m_log->Add("E");
        return Emit(outputs);
    }

    bool WantsWholeFrame() const override { return m_whole; }
    bool AcceptsPartialFrame() const override { return m_partial; }

private:
    uint32_t Emit(CDataBuffer* const* outputs)
    {
        // With nothing gathered or no output buffer, more data is asked for. m_frame is kept, so a
        // later call can still hand it out.
        if (m_frame.empty() || !outputs || !outputs[0])
            return SR_MOREDATA;
        CDataBuffer* out = outputs[0];
        // The room must exist before GetData is written to, and the size is set once the bytes are
        // in.
        out->Reserve(m_frame.size());
        std::memcpy(out->GetData(), m_frame.data(), m_frame.size());
        out->SetSize(m_frame.size());
        m_frame.clear();
        return SR_OUTPUT | SR_READY;
    }

    CoderCallLog* m_log;
    std::string m_frame;
    bool m_whole = true;
    bool m_partial = true;
    bool m_now = false;
};

class RecordingCoder : public CCoder {
public:
    explicit RecordingCoder(CoderCallLog* log) : m_log(log) {}

    std::unique_ptr<CCoderStage> CreateStage(int mediaType, uint32_t, const std::string& parameters,
                                             uint32_t flags) override
    {
        auto stage = std::make_unique<RecordingStage>(m_log);
        // Must precede Configure, which builds the output format from the media type.
        stage->SetMediaType(mediaType);
        if (!stage->Configure(parameters))
            return nullptr;
        stage->SetStageFlags(flags);
        return stage;
    }
    const StageTableEntry& GetStageTableEntry(int) const override { return kEntry; }
    int GetStageTableCount() const override { return 1; }

private:
    static constexpr StageTableEntry kEntry{1, "R", 0};
    CoderCallLog* m_log;
};
