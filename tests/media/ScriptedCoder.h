#pragma once
// A coder whose stages are fakes with scripted results, recording every call,
// to pin the coder's queue order and result handling.
//
// Stage table: "A" (type 1), "B" (type 2), "C" (type 3, combination) and "X"
// (type 4, which the factory cannot build). Parameters, ';'-separated:
//   outputs=N     N outputs (step 0 has 1 by default; later steps one per input)
//   desc=ABC      encoder description of instance i is the i-th letter ('-': none)
//   whole=0 partial=0 share=1   stage query answers
//   report=1      report output (with the mark) on every Code
//   copy=1        copy the input into the first output
//   failinput=1   refuse SetInputFormat
//   nobuffer=1    CreateOutputBuffer gives null
//   badformat=1   outputs declared in a format no buffer can take
//   refuse=1      Configure fails
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "media/pipeline/CPipelineStep.h"
#include "media/buffers/CVideoBuffer.h"

struct StageCall {
    int step;
    int instance;
    int mode;  // CCoder::WORK_...
    uint32_t flags;
    int input;

    bool operator==(const StageCall& o) const
    {
        return step == o.step && instance == o.instance && mode == o.mode && flags == o.flags && input == o.input;
    }
};

inline std::ostream& operator<<(std::ostream& os, const StageCall& c)
{
    return os << "{step " << c.step << ", instance " << c.instance << ", mode " << c.mode << ", flags " << c.flags
              << ", input " << c.input << "}";
}

class StageScript {
public:
    // Results for one step and mode, used in order; afterwards Code gives
    // 0x88 and EndFrame 0x02.
    void Push(int step, int mode, std::initializer_list<uint32_t> results)
    {
        auto& queue = m_results[{step, mode}];
        queue.insert(queue.end(), results.begin(), results.end());
    }
    uint32_t Next(int step, int mode)
    {
        auto& queue = m_results[{step, mode}];
        if (queue.empty())
            return mode == CCoder::WORK_CODE ? (SR_OUTPUT | SR_MOREDATA) : SR_READY;
        const uint32_t result = queue.front();
        queue.pop_front();
        return result;
    }

    std::vector<StageCall> calls;

private:
    std::map<std::pair<int, int>, std::deque<uint32_t>> m_results;
};

class FakeStage : public CCoderStage {
public:
    explicit FakeStage(StageScript* script) : m_script(script) {}

    bool Configure(const std::string& parameters) override
    {
        size_t at = 0;
        while (at <= parameters.size()) {
            size_t end = parameters.find(';', at);
            if (end == std::string::npos)
                end = parameters.size();
            const std::string item = parameters.substr(at, end - at);
            const size_t eq = item.find('=');
            if (eq != std::string::npos)
                m_options[item.substr(0, eq)] = item.substr(eq + 1);
            at = end + 1;
        }
        if (Option("refuse") == "1")
            return false;
        // One output unless told otherwise; later steps replace this in SetInputFormat.
        SetOutputs(Option("outputs").empty() ? 1 : std::stoi(Option("outputs")));
        return true;
    }

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override
    {
        if (Option("nobuffer") == "1")
            return nullptr;
        return std::make_unique<CVideoBuffer>();
    }

    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override
    {
        if (Option("failinput") == "1")
            return false;
        if (!CCoderStage::SetInputFormat(count, formats))
            return false;
        if (!Option("outputs").empty())
            SetOutputs(std::stoi(Option("outputs")));
        return true;
    }

    std::string GetEncoderDescription() const override
    {
        const std::string desc = Option("desc");
        const size_t i = static_cast<size_t>(GetInstanceIndex());
        if (i >= desc.size() || desc[i] == '-')
            return {};
        return std::string(1, desc[i]);
    }

    uint32_t Code(int inputIndex, int, uint32_t flags, CDataBuffer* const* inputs, CDataBuffer* const* outputs) override
    {
        Record(CCoder::WORK_CODE, flags, inputIndex);
        if (Option("copy") == "1" && inputs && inputs[inputIndex] && outputs)
            outputs[0]->CopyData(*inputs[inputIndex]);
        if (Option("report") == "1" && outputs)
            GetStep()->ReportOutput(outputs[0], true);
        return m_script->Next(GetStep()->GetIndex(), CCoder::WORK_CODE);
    }

    uint32_t EndFrame(int inputIndex, int, uint32_t flags, CDataBuffer* const*, CDataBuffer* const*) override
    {
        Record(CCoder::WORK_END_FRAME, flags, inputIndex);
        return m_script->Next(GetStep()->GetIndex(), CCoder::WORK_END_FRAME);
    }

    void ChangeBandwidth(int direction) override
    {
        Record(direction == 1 ? CCoder::WORK_BANDWIDTH_UP : CCoder::WORK_BANDWIDTH_DOWN, 0, 0);
    }

    bool WantsWholeFrame() const override { return Option("whole") != "0"; }
    bool AcceptsPartialFrame() const override { return Option("partial") != "0"; }
    bool PreventsSharing() const override { return Option("share") == "1"; }

private:
    std::string Option(const std::string& key) const
    {
        auto it = m_options.find(key);
        return it == m_options.end() ? std::string() : it->second;
    }

    void SetOutputs(int n)
    {
        m_outputFormats.clear();
        for (int i = 0; i < n; ++i) {
            auto format = std::make_unique<CVideoBufferInfo>();
            format->width = format->regionWidth = 2;
            format->height = format->regionHeight = 2;
            format->pixelFormat = CG_FORMAT_BGRX;
            format->dataFormat = Option("badformat") == "1" ? 9 : CG_FORMAT_STREAM;
            m_outputFormats.push_back(std::move(format));
        }
    }

    void Record(int mode, uint32_t flags, int input)
    {
        m_script->calls.push_back(StageCall{GetStep()->GetIndex(), GetInstanceIndex(), mode, flags, input});
    }

    StageScript* m_script;
    std::map<std::string, std::string> m_options;
};

class ScriptedCoder : public CCoder {
public:
    explicit ScriptedCoder(StageScript* script) : m_script(script) { SetMediaType(CG_MEDIA_VIDEO); }

    std::unique_ptr<CCoderStage> CreateStage(int mediaType, uint32_t type, const std::string& parameters,
                                             uint32_t flags) override
    {
        if (type == 4)
            return nullptr;
        auto stage = std::make_unique<FakeStage>(m_script);
        stage->SetMediaType(mediaType);
        if (!stage->Configure(parameters))
            return nullptr;
        stage->SetStageFlags(flags);
        return stage;
    }

    const StageTableEntry& GetStageTableEntry(int index) const override { return kTable[index]; }
    int GetStageTableCount() const override { return 4; }

private:
    static constexpr StageTableEntry kTable[] = {
        {1, "A", 0},
        {2, "B", 0},
        {3, "C", STAGE_FLAG_COMBINATION},
        {4, "X", 0},
    };
    StageScript* m_script;
};

// Counts reported outputs and answers true.
class CountingListener : public CCoderOutputListener {
public:
    bool OnCoderOutput(CCoder*, CDataBuffer*, bool mark) override
    {
        ++outputs;
        marks += mark ? 1 : 0;
        return true;
    }
    int outputs = 0;
    int marks = 0;
};
