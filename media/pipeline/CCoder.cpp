/*
 * Builds a chain of processing steps from a method string and drives media buffers through it.
 * Setup creates the steps in order and links each stage output to the stage instance that consumes
 * it. Code and EndFrame then queue work for step 0, and RunQueue pops items, calls the stages and
 * queues their consumers until nothing is left. Setup must succeed before data can be coded, and a
 * frame is one or more Code calls closed by EndFrame, which books the frame's statistics. One lock
 * guards the queue and another the statistics totals.
 */
#include "media/pipeline/CCoder.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"
#include "media/pipeline/CCoderStagePipeline.h"
#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CDataBufferInfo.h"
#include "media/pipeline/CPipelineStep.h"
#include "media/buffers/CVideoBuffer.h"

namespace {

// Loss ratios at or below this count as no loss at all.
constexpr float kNoLoss = 0.00001f;
// The coder's own statistics lines are cut to this many characters.
constexpr size_t kCoderLineChars = 100;

// The result must equal one of these values exactly, so an unlisted combination of bits is
// refused. RunQueue then empties the queue and returns CR_ERROR. It tests for corruption and
// dropping beforehand, because those have return codes of their own.
bool IsAcceptedResult(uint32_t result)
{
    switch (result) {
    case 0x02:
    case 0x82:
    case 0x08:
    case 0x88:
    case 0x84:
    case 0x20:
    case 0x40:
        return true;
    default:
        return false;
    }
}

void AppendLine(std::vector<std::string>& lines, size_t maxChars, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void AppendLine(std::vector<std::string>& lines, size_t maxChars, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // The size given to vsnprintf includes the terminating zero, so a limit of 100 passes 101.
    // Limits of 255 and more use the whole buffer, which holds 255 characters.
    std::vsnprintf(line, maxChars + 1 < sizeof(line) ? maxChars + 1 : sizeof(line), format, args);
    va_end(args);
    lines.emplace_back(line);
}

// Clamping keeps a huge frame huge: 4294967297 bytes become 4294967295, where a plain cast would
// give 1.
uint32_t ClampToU32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

// The names are string literals, so the caller must not free them. An unknown value gets a
// placeholder and never null.
const char* GetCoderResultName(int result)
{
    switch (result) {
    case CR_ERROR:
        return "CR_ERROR";
    case CR_READY:
        return "CR_READY";
    case CR_MOREDATA:
        return "CR_MOREDATA";
    case CR_CORRUPTION:
        return "CR_CORRUPTION";
    case CR_DROPPED:
        return "CR_DROPPED";
    default:
        return "**UNRECOGNISED**";
    }
}

// Reads one bracketed piece at the cursor, without its outer brackets, and moves the cursor behind
// it. "(a(b)c)d" gives "a(b)c" and leaves the cursor at "d". On false, neither the cursor nor out
// has changed.
bool ReadDelimited(const char** cursor, std::string* out)
{
    if (!cursor || !*cursor || !**cursor || !out)
        return false;
    const char* start = *cursor;
    char open = *start;
    char close;
    switch (open) {
    case '(':
        close = ')';
        break;
    case '<':
        close = '>';
        break;
    case '[':
        close = ']';
        break;
    case '{':
        close = '}';
        break;
    default:
        return false;
    }
    int depth = 1;
    for (const char* p = start + 1; *p; ++p) {
        // Only the bracket kind that opened the text is counted, so other kinds inside are plain
        // characters: "(a]b)" gives "a]b".
        if (*p == open) {
            ++depth;
        } else if (*p == close && --depth == 0) {
            out->assign(start + 1, p);
            *cursor = p + 1;
            return true;
        }
    }
    return false;
}

// ---- work queue ----

void CCoder::WorkQueue::Grow()
{
    // The items are copied in queue order to the start of the new vector, which is why the head
    // returns to 0. Copying slot by slot would break the order whenever the ring has wrapped
    // around. Capacities run 16, 32, 64 and so on.
    const size_t capacity = m_items.empty() ? 16 : m_items.size() * 2;
    std::vector<WorkItem> items(capacity);
    for (size_t i = 0; i < m_count; ++i)
        items[i] = m_items[(m_head + i) % m_items.size()];
    m_items.swap(items);
    m_head = 0;
}

void CCoder::WorkQueue::PushBack(const WorkItem& item)
{
    if (m_count == m_items.size())
        Grow();
    // The tail is not stored but derived from head and count. With 16 slots, head 14 and count 3,
    // the new item goes into slot 1. Growing beforehand ensures a free slot and a divisor that is
    // not zero.
    m_items[(m_head + m_count) % m_items.size()] = item;
    ++m_count;
}

void CCoder::WorkQueue::PushFront(const WorkItem& item)
{
    if (m_count == m_items.size())
        Grow();
    // The size is added before subtracting 1 because the index is unsigned: head 0 steps back to
    // slot 15 of 16 and does not underflow.
    m_head = (m_head + m_items.size() - 1) % m_items.size();
    m_items[m_head] = item;
    ++m_count;
}

bool CCoder::WorkQueue::PopFront(WorkItem* item)
{
    if (m_count == 0)
        return false;
    *item = m_items[m_head];
    m_head = (m_head + 1) % m_items.size();
    --m_count;
    return true;
}

// ---- coder ----

CCoder::CCoder()
    : m_timeProvider(&m_monotonic),
      m_statsLock(std::make_unique<CCritSect>("CCoderStats")),
      m_queueLock(std::make_unique<CCritSect>("CCodeQueue"))
{
    // Both marks start at the current time, so the first loss measurement and the first bandwidth
    // increase each wait a full period after construction.
    m_periodStartMs = m_timeProvider.GetTimeMs();
    m_lastIncreaseMs = m_periodStartMs;
}

CCoder::~CCoder()
{
    DeletePipeline();
}

void CCoder::SetTimeProvider(OSATimeProvider* provider)
{
    // Null selects the built-in monotonic clock again. The frame rate counter is switched as well,
    // so that both measure with the same clock.
    OSATimeProvider* clock = provider ? provider : &m_monotonic;
    m_timeProvider.Override(clock);
    m_fps.TimeProvider().Override(clock);
    // Times from two clocks cannot be compared. An old mark ahead of the new clock would make the
    // unsigned difference in ReportStageOutput enormous, so both marks restart here.
    m_periodStartMs = m_timeProvider.GetTimeMs();
    m_lastIncreaseMs = m_periodStartMs;
}

void CCoder::PushBack(const WorkItem& item)
{
    // The lock covers one queue operation only. RunQueue does not hold it while a stage runs, so
    // work can be queued during a stage call.
    CCritSectLock hold(*m_queueLock);
    m_queue.PushBack(item);
}

void CCoder::PushFront(const WorkItem& item)
{
    CCritSectLock hold(*m_queueLock);
    m_queue.PushFront(item);
}

bool CCoder::PopFront(WorkItem* item)
{
    CCritSectLock hold(*m_queueLock);
    return m_queue.PopFront(item);
}

void CCoder::ClearQueue()
{
    CCritSectLock hold(*m_queueLock);
    m_queue.Clear();
}

void CCoder::DeletePipeline()
{
    // Queued items name steps and instances by index, so they mean nothing once the pipeline is
    // gone and are dropped with it.
    m_pipeline.reset();
    ClearQueue();
}

// Parses blocks of the form "[name:parameters]", one for each step. "[Foo:a[1]b][Bar]" asks for
// stage Foo with parameters "a[1]b", then Bar with none. The old pipeline is deleted first, so
// after a failure the coder has no pipeline at all. A string without blocks fails too.
bool CCoder::Setup(std::string_view method)
{
    DeletePipeline();
    // The method string is text on the wire: it ends at a zero byte.
    const size_t end = method.find('\0');
    if (end != std::string_view::npos)
        method = method.substr(0, end);
    m_method.assign(method);
    m_pipeline = std::make_unique<CCoderStagePipeline>(this);

    auto fail = [this]() {
        DeletePipeline();
        return false;
    };

    const std::string& text = m_method;
    size_t pos = 0;
    int stepIndex = 0;
    while (pos < text.size()) {
        if (text[pos] != '[') {
            CGLog(CGLOG_ERROR, "CCoder::Setup : Method string has no opening brace");
            return fail();
        }
        // Blocks may hold bracketed text: the "]" that brings the count to 0
        // closes the block.
        int depth = 1;
        size_t close = pos + 1;
        for (; close < text.size(); ++close) {
            if (text[close] == '[')
                ++depth;
            else if (text[close] == ']' && --depth == 0)
                break;
        }
        if (close >= text.size()) {
            CGLog(CGLOG_ERROR, "CCoder::Setup : Could not parse delimted string");
            return fail();
        }
        const std::string content = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;

        size_t nameEnd = 0;
        // The name is the leading run of letters and must be followed by ':' or the end of the
        // block. "[Foo]" and "[Foo:]" both give empty parameters, while "[Foo2]" is refused
        // because a digit follows the name.
        while (nameEnd < content.size() && std::isalpha(static_cast<unsigned char>(content[nameEnd])))
            ++nameEnd;
        if (nameEnd == 0) {
            CGLog(CGLOG_ERROR, "CCoder::Setup : Have not found a method in the string");
            return fail();
        }
        const std::string name = content.substr(0, nameEnd);
        std::string parameters;
        if (nameEnd < content.size()) {
            if (content[nameEnd] != ':') {
                CGLog(CGLOG_ERROR, "CCoder::Setup : missing ':' after method");
                return fail();
            }
            parameters = content.substr(nameEnd + 1);
        }

        const StageTableEntry* entry = nullptr;
        for (int i = 0; i < GetStageTableCount(); ++i) {
            const StageTableEntry& candidate = GetStageTableEntry(i);
            // The match is exact, including case, and the first matching table entry wins.
            if (name == candidate.name) {
                entry = &candidate;
                break;
            }
        }
        if (!entry) {
            CGLog(CGLOG_ERROR, "CCoder::Setup : could not find coding stage '%s", name.c_str());
            return fail();
        }
        if (!CreateStep(stepIndex, *entry, parameters)) {
            CGLog(CGLOG_ERROR, "CCoder::Setup : Step setup failed");
            return fail();
        }
        ++stepIndex;
    }
    if (m_pipeline->Steps().empty())
        return fail();
    return true;
}

// Builds one step completely before adding it to the pipeline. Until then the last entry of
// Steps() is the previous step, whose outputs the new stages take as inputs.
bool CCoder::CreateStep(int index, const StageTableEntry& entry, const std::string& parameters)
{
    auto step = std::make_unique<CPipelineStep>(index, m_pipeline.get());
    auto& steps = m_pipeline->Steps();
    const int previousOutputs = index > 0 ? steps[static_cast<size_t>(index - 1)]->GetOutputCount() : 0;
    // The step must be reachable from its stages while they are set up.
    if (entry.flags & STAGE_FLAG_COMBINATION) {
        // A combination stage is a single instance that takes all outputs of the previous step as
        // its inputs.
        if (!CreateStageInstance(step.get(), 0, 0, previousOutputs, entry, parameters)) {
            CGLog(CGLOG_ERROR, "Could not create combination stage");
            return false;
        }
    } else {
        // Other stages are instantiated once for each output of the previous step. If that step
        // has three outputs, instances 0, 1 and 2 each read the output with their own number. Step
        // 0 has no predecessor and gets one instance.
        const int n = index == 0 ? 1 : previousOutputs;
        bool failed = false;
        for (int i = 0; i < n; ++i) {
            if (!CreateStageInstance(step.get(), i, i, 1, entry, parameters)) {
                CGLog(CGLOG_ERROR, "Could not create individual stage");
                // The loop goes on after a failure, so every instance that cannot be created is
                // logged before the step is given up.
                failed = true;
            }
        }
        if (failed)
            return false;
    }
    steps.push_back(std::move(step));
    return true;
}

// Creates one stage, connects it to its producers and allocates its output buffers. Input formats
// are set before the output formats are asked for, since the buffers are built from the latter.
// After a failure, links already written into the previous step remain, and Setup deletes the
// whole pipeline.
bool CCoder::CreateStageInstance(CPipelineStep* step, int instance, int firstInput, int inputCount,
                                 const StageTableEntry& entry, const std::string& parameters)
{
    std::unique_ptr<CCoderStage> stage = CreateStage(m_mediaType, entry.type, parameters, entry.flags);
    if (!stage) {
        CGLog(CGLOG_ERROR, "Could not create stage");
        return false;
    }
    stage->SetInstanceIndex(instance);
    stage->SetStep(step);

    if (step->GetIndex() > 0) {
        CPipelineStep* previous = m_pipeline->Steps()[static_cast<size_t>(step->GetIndex() - 1)].get();
        std::vector<std::unique_ptr<CDataBufferInfo>> formats(static_cast<size_t>(inputCount));
        // For each input: the producing instance and its output position.
        std::vector<std::pair<StageInstance*, int>> producers(static_cast<size_t>(inputCount), {nullptr, -1});
        for (auto& producer : previous->Instances()) {
            auto produced = producer->stage->GetOutputFormats();
            for (size_t k = 0; k < produced.size(); ++k) {
                // Outputs are numbered through the whole step. If the first producer has two
                // outputs and the second has one, the second's firstOutput is 2 and its output 0
                // has step-wide number 2. Numbers outside this instance's input range belong to
                // other consumers.
                const int output = producer->firstOutput + static_cast<int>(k);
                if (output < firstInput || output >= firstInput + inputCount)
                    continue;
                const size_t position = static_cast<size_t>(output - firstInput);
                formats[position] = std::move(produced[k]);
                producers[position] = {producer.get(), static_cast<int>(k)};
            }
        }
        for (const auto& format : formats) {
            if (!format) {
                CGLog(CGLOG_ERROR, "Could get stage output format");
                return false;
            }
        }
        for (int p = 0; p < inputCount; ++p) {
            auto [producer, k] = producers[static_cast<size_t>(p)];
            if (!producer || k < 0 || k >= static_cast<int>(producer->links.size())) {
                CGLog(CGLOG_ERROR, "Could not find source stage");
                return false;
            }
            // The link lives with the producer, because RunQueue goes forward: after a stage has
            // run, its links say which step, instance and input come next.
            producer->links[static_cast<size_t>(k)] = ConsumerLink{step->GetIndex(), instance, p};
        }
        std::vector<const CDataBufferInfo*> views;
        views.reserve(formats.size());
        // The stage gets plain pointers. The format objects belong to the local vector and are
        // destroyed when this block ends.
        for (const auto& format : formats)
            views.push_back(format.get());
        if (!stage->SetInputFormat(inputCount, views.data())) {
            CGLog(CGLOG_ERROR, "Could not set input format");
            return false;
        }
    }

    auto record = std::make_unique<StageInstance>();
    record->instanceIndex = instance;
    record->firstInput = firstInput;
    record->inputCount = inputCount;
    // This is read before the buffers are added below, so it is the step-wide number of this
    // instance's first output.
    record->firstOutput = step->GetOutputCount();
    const auto outputFormats = stage->GetOutputFormats();
    for (const auto& format : outputFormats) {
        std::unique_ptr<CDataBuffer> buffer = stage->CreateOutputBuffer();
        if (!buffer) {
            CGLog(CGLOG_ERROR, "Could not create stage buffer");
            return false;
        }
        if (!buffer->SetFormat(*format, 0)) {
            CGLog(CGLOG_ERROR, "Could not set up output create stage buffer");
            return false;
        }
        step->AddOutput(std::move(buffer));
    }
    record->outputCount = static_cast<int>(outputFormats.size());
    // One unconnected link is made for each output. The next step fills them in when it is
    // created, and those of the last step stay as they are.
    record->links.assign(outputFormats.size(), ConsumerLink{});
    record->stage = std::move(stage);
    step->Instances().push_back(std::move(record));
    return true;
}

void CCoder::StartTiming()
{
    CCritSectLock hold(*m_statsLock);
    m_stopwatch.Start();
}

void CCoder::StopTiming()
{
    CCritSectLock hold(*m_statsLock);
    m_stopwatch.Stop();
}

// Feeds one buffer to an instance of step 0 and runs everything that follows from it. It may be
// called several times for one frame, as the input bytes add up until EndFrame. The buffer is
// needed only during the call, since views of it are ended before returning. Failing to end one
// turns the result into CR_ERROR.
int CCoder::Code(int instance, CDataBuffer* buffer, uint32_t flags)
{
    StartTiming();
    m_frameBytesIn += buffer ? buffer->GetSize() : 0;
    PushBack(WorkItem{WORK_CODE, 0, instance, 0, 1, static_cast<int32_t>(flags)});
    int result = RunQueue(buffer);
    if (!EndInputViews())
        result = CR_ERROR;
    StopTiming();
    return result;
}

bool CCoder::EndInputViews()
{
    // The first step may hand the caller's buffer on as a view; what its
    // consumers left in it is copied before the caller gets the buffer back.
    if (!m_pipeline || m_pipeline->Steps().empty())
        return true;
    const CPipelineStep& first = *m_pipeline->Steps().front();
    CDataBuffer* const* outputs = first.OutputArray();
    bool ok = true;
    // The loop goes on after a failed EndLend, so that no other output is left pointing into the
    // caller's buffer.
    for (int i = 0; outputs && i < first.GetOutputCount(); ++i)
        if (outputs[i] && outputs[i]->IsLent() && !outputs[i]->EndLend())
            ok = false;
    return ok;
}

// Closes a frame by sending an end-of-frame item to each instance of step 0, from where RunQueue
// passes it down the chain. The null input replaces the buffer pointer left by the last Code call.
int CCoder::EndFrame()
{
    StartTiming();
    if (m_pipeline && !m_pipeline->Steps().empty()) {
        const auto& first = m_pipeline->Steps().front();
        for (const auto& record : first->Instances())
            PushBack(WorkItem{WORK_END_FRAME, 0, record->instanceIndex, 0, 1, CF_FINAL});
    }
    const int result = RunQueue(nullptr);
    // The frame number advances only if a marked output reached a listener during the frame, as
    // recorded by ReportStageOutput.
    if (m_frameReported) {
        AdvanceFrameCounter();
        m_frameReported = false;
    }
    RecordFrameStatistics();
    StopTiming();
    return result;
}

void CCoder::AdvanceFrameCounter()
{
    ++m_frameCounter;
    // The counter skips 0 when it wraps, so 4294967295 would be followed by 1 if it has 32 bits.
    if (m_frameCounter == 0)
        m_frameCounter = 1;
    // The restart state moves on by one for each reported frame. In state 1 the stages get
    // CF_RESTART, in state 2 CF_RESET, and then neither. A frame that reported nothing leaves the
    // state alone, so the next one carries the same flag.
    if (m_restartState == 1)
        m_restartState = 2;
    else if (m_restartState == 2)
        m_restartState = 0;
}

void CCoder::RecordFrameStatistics()
{
    // A frame without input bytes is not counted, which keeps empty EndFrame calls out of the
    // averages. The two frame counters are cleared in either case.
    if (m_frameBytesIn != 0) {
        {
            CCritSectLock hold(*m_statsLock);
            ++m_framesCoded;
            m_totalBytesIn += m_frameBytesIn;
            m_totalBytesOut += m_frameBytesOut;
            if (m_frameBytesIn > m_maxFrameBytesIn)
                m_maxFrameBytesIn = m_frameBytesIn;
            if (m_frameBytesOut > m_maxFrameBytesOut)
                m_maxFrameBytesOut = m_frameBytesOut;
            m_bytesInWindow.AddSample(ClampToU32(m_frameBytesIn));
            m_bytesOutWindow.AddSample(ClampToU32(m_frameBytesOut));
        }
        m_fps.AddFrame(0);
    }
    m_frameBytesIn = 0;
    m_frameBytesOut = 0;
}

// Works through the queue until it is empty or a stage fails. CR_READY means that the last step
// finished its output at some point in this run, and CR_MOREDATA that it did not.
int CCoder::RunQueue(CDataBuffer* input)
{
    m_step0Input[0] = input;
    bool ready = false;
    WorkItem item{};
    if (!PopFront(&item))
        return CR_MOREDATA;
    for (;;) {
        auto fail = [this](int code) {
            // Leftover items are dropped on failure, otherwise the next Code call would resume
            // them against a different input buffer.
            ClearQueue();
            return code;
        };
        if (!m_pipeline || item.step < 0 || item.step >= static_cast<int>(m_pipeline->Steps().size()))
            return fail(CR_ERROR);
        CPipelineStep* step = m_pipeline->Steps()[static_cast<size_t>(item.step)].get();
        auto& instances = step->Instances();
        // The instance number of a step 0 item comes straight from the caller of Code, so it is
        // checked before it is used as an index.
        if (item.instance < 0 || item.instance >= static_cast<int>(instances.size()))
            return fail(CR_ERROR);
        StageInstance& record = *instances[static_cast<size_t>(item.instance)];

        CDataBuffer* const* inputs;
        int inputCount;
        if (item.step == 0) {
            inputs = m_step0Input;
            inputCount = 1;
        } else {
            CPipelineStep* previous = m_pipeline->Steps()[static_cast<size_t>(item.step - 1)].get();
            CDataBuffer* const* all = previous->OutputArray();
            // The outputs of the previous step form one array, and an instance sees the slice that
            // starts at its firstInput. Input numbers in work items count from the start of that
            // slice.
            inputs = all && record.inputCount > 0 ? all + record.firstInput : nullptr;
            inputCount = record.inputCount;
        }
        CDataBuffer* const* outputs =
            step->OutputArray() && record.outputCount > 0 ? step->OutputArray() + record.firstOutput : nullptr;
        if (item.input < 0 || item.input >= inputCount)
            return fail(CR_ERROR);

        int32_t flags = item.flags;
        // These flags are added for the current call only and are not stored in forwarded items.
        // Each item gets them afresh from the restart state.
        if (m_restartState == 1)
            flags |= CF_RESTART;
        else if (m_restartState == 2)
            flags |= CF_RESET;

        CCoderStage* stage = record.stage.get();
        uint32_t result;
        switch (item.mode) {
        case WORK_CODE:
            result = stage->Code(item.input, item.count, static_cast<uint32_t>(flags), inputs, outputs);
            break;
        case WORK_END_FRAME:
            result = stage->EndFrame(item.input, item.count, static_cast<uint32_t>(flags), inputs, outputs);
            break;
        case WORK_BANDWIDTH_UP:
        case WORK_BANDWIDTH_DOWN:
            stage->ChangeBandwidth(item.mode == WORK_BANDWIDTH_UP ? 1 : 2);
            result = SR_READY;
            break;
        default:
            return fail(CR_ERROR);
        }

        if (result == SR_CORRUPTION)
            return fail(CR_CORRUPTION);
        if (result == SR_DROPPED)
            return fail(CR_DROPPED);
        if (!IsAcceptedResult(result))
            return fail(CR_ERROR);
        // The stage has more output waiting, so the same item is queued again. This must come
        // before the consumers are pushed to the front below: they then run first and use the
        // output buffer before the stage writes to it again.
        if (result == (SR_OUTPUT | SR_AGAIN))
            PushFront(item);

        PropagateSolidColour(item, inputs, inputCount, outputs, record.outputCount);

        // Forward to the consumers of this instance's outputs.
        const int32_t finalBit = (result & SR_READY) ? static_cast<int32_t>(CF_FINAL) : 0;
        // CF_FINAL is not simply inherited. Consumers get it only if this stage reported SR_READY,
        // so a final input that still yields several outputs is not announced as final too early.
        const int32_t forwardFlags = (item.flags & ~static_cast<int32_t>(CF_FINAL)) | finalBit;
        size_t firstLink = 0;
        size_t endLink = record.links.size();
        if (stage->GetStageFlags() & STAGE_FLAG_SELECTED_OUTPUT) {
            const int selected = stage->GetSelectedOutput();
            if (selected >= 0 && static_cast<size_t>(selected) < record.links.size()) {
                firstLink = static_cast<size_t>(selected);
                endLink = firstLink + 1;
            } else {
                // A selection outside the links makes the range empty, so nothing is forwarded.
                endLink = firstLink;
            }
        }
        for (size_t l = firstLink; l < endLink; ++l) {
            const ConsumerLink& link = record.links[l];
            if (link.step == -1)
                continue;
            // The end of a frame is passed on only when the stage does not ask to be called again.
            // It goes to the back of the queue while output from the same call goes to the front,
            // so a consumer codes that data before it is told that the frame has ended.
            if (item.mode == WORK_END_FRAME && !(result & SR_AGAIN))
                PushBack(WorkItem{WORK_END_FRAME, link.step, link.instance, link.input, 1, forwardFlags});
            else if (item.mode == WORK_BANDWIDTH_UP || item.mode == WORK_BANDWIDTH_DOWN)
                PushBack(WorkItem{item.mode, link.step, link.instance, link.input, 1, 0});
        }
        if (result & SR_OUTPUT) {
            // Consumers run before anything else in the queue.
            for (size_t l = firstLink; l < endLink; ++l) {
                const ConsumerLink& link = record.links[l];
                // Each push goes in front of the one before, so with outputs 0, 1 and 2 the
                // consumer of output 2 runs first.
                if (link.step != -1)
                    PushFront(WorkItem{WORK_CODE, link.step, link.instance, link.input, 1, forwardFlags});
            }
        }

        const bool lastStep = item.step == static_cast<int>(m_pipeline->Steps().size()) - 1;
        // Only these two exact results count, and only if the last step has a single instance.
        // Once set, ready holds until the queue is empty.
        if ((result == SR_READY || result == (SR_OUTPUT | SR_READY)) && lastStep && instances.size() == 1)
            ready = true;

        if (!PopFront(&item))
            return ready ? CR_READY : CR_MOREDATA;
    }
}

// Marks the video outputs as solid only if every video input of the item is. Flags 1 and 0 combine
// to 0. It runs after the stage and so replaces a flag the stage set itself. If the item's first
// input is missing or not video, the outputs keep their flags.
void CCoder::PropagateSolidColour(const WorkItem& item, CDataBuffer* const* inputs, int inputCount,
                                  CDataBuffer* const* outputs, int outputCount)
{
    if (!inputs || !outputs || item.input < 0 || item.input >= inputCount)
        return;
    CDataBuffer* first = inputs[item.input];
    if (!first || first->GetType() != CG_BUFFER_VIDEO)
        return;
    uint8_t solid = 1;
    const int end = item.input + item.count < inputCount ? item.input + item.count : inputCount;
    for (int i = item.input; i < end; ++i) {
        CDataBuffer* in = inputs[i];
        if (!in || in->GetType() != CG_BUFFER_VIDEO)
            continue;
        solid &= static_cast<CVideoBuffer*>(in)->GetInfo().solidColour;
    }
    for (int o = 0; o < outputCount; ++o) {
        CDataBuffer* out = outputs[o];
        if (out && out->GetType() == CG_BUFFER_VIDEO)
            static_cast<CVideoBuffer*>(out)->GetInfo().solidColour = solid;
    }
}

CDataBuffer* CCoder::GetOutputBuffer() const
{
    if (!m_pipeline || m_pipeline->Steps().empty())
        return nullptr;
    // The buffer still belongs to the last step, so the pointer is valid only until the pipeline
    // is deleted or set up again.
    return m_pipeline->Steps().back()->GetOutput(0);
}

bool CCoder::WantsWholeFrame() const
{
    if (!m_pipeline)
        return true;
    for (const auto& step : m_pipeline->Steps())
        for (const auto& record : step->Instances())
            if (!record->stage->WantsWholeFrame())
                return false;
    return true;
}

bool CCoder::AcceptsPartialFrame() const
{
    if (!m_pipeline)
        return true;
    for (const auto& step : m_pipeline->Steps())
        for (const auto& record : step->Instances())
            if (!record->stage->AcceptsPartialFrame())
                return false;
    return true;
}

bool CCoder::PreventsSharing() const
{
    if (!m_pipeline)
        return false;
    for (const auto& step : m_pipeline->Steps())
        for (const auto& record : step->Instances())
            if (record->stage->PreventsSharing())
                return true;
    return false;
}

// Joins the stages' texts from the last step back to step 1. Instances with equal texts are
// written once, so "a", "a" gives "a". Differing texts are listed with counts, so "a", "a", "b"
// gives "{2,a,1,b}".
std::string CCoder::GetEncoderDescription() const
{
    if (!m_pipeline || m_pipeline->Steps().size() < 2)
        return {};
    std::string result;
    const auto& steps = m_pipeline->Steps();
    // The encoder runs the steps in reverse; step 0 only declares the input.
    for (size_t s = steps.size() - 1; s >= 1; --s) {
        std::vector<std::string> texts;
        for (const auto& record : steps[s]->Instances()) {
            if (!record->stage)
                return {};
            std::string text = record->stage->GetEncoderDescription();
            if (!text.empty())
                texts.push_back(std::move(text));
        }
        std::vector<std::pair<std::string, int>> groups;
        for (auto& text : texts) {
            // Only neighbours are merged, which preserves the instance order: "a", "b", "a" stays
            // three groups.
            if (!groups.empty() && groups.back().first == text)
                ++groups.back().second;
            else
                groups.emplace_back(std::move(text), 1);
        }
        if (groups.size() == 1) {
            result += groups.front().first;
        } else if (groups.size() > 1) {
            result += "{";
            for (size_t g = 0; g < groups.size(); ++g) {
                if (g > 0)
                    result += ",";
                result += std::to_string(groups[g].second);
                result += ",";
                result += groups[g].first;
            }
            result += "}";
        }
    }
    return result;
}

// Negative arguments select the defaults. An increase period of 0 turns increases off, and a
// measuring period of 0 evaluates the loss at every marked report.
void CCoder::SetAdaptiveBandwidth(int measurePeriodMs, int minIncreasePeriodMs, float packetLossThreshold)
{
    m_measurePeriodMs = measurePeriodMs < 0 ? 1000 : measurePeriodMs;
    m_minIncreasePeriodMs = minIncreasePeriodMs < 0 ? 1000 : minIncreasePeriodMs;
    m_packetLossThreshold = packetLossThreshold < 0 ? 0.05f : packetLossThreshold;
}

void CCoder::RequestBandwidthChange(int direction)
{
    if (!m_pipeline || m_pipeline->Steps().empty())
        return;
    const int32_t mode = direction == 1 ? WORK_BANDWIDTH_UP : WORK_BANDWIDTH_DOWN;
    // The items only wait in the queue. A run in progress picks them up, otherwise the next Code
    // or EndFrame call does so ahead of its own work. From step 0, RunQueue passes the change
    // along the links.
    for (const auto& record : m_pipeline->Steps().front()->Instances())
        PushFront(WorkItem{mode, 0, record->instanceIndex, 0, 1, 0});
}

// Counts an output's bytes, adjusts the bandwidth at the end of a measuring period and hands the
// buffer to the listener, whose answer is returned. Without a listener only the bytes are counted,
// and the result is false.
bool CCoder::ReportStageOutput(CDataBuffer* buffer, bool mark)
{
    m_frameBytesOut += buffer ? buffer->GetSize() : 0;
    if (!m_outputListener)
        return false;
    if (mark) {
        ++m_periodReports;
        m_frameReported = true;
        const uint64_t now = m_timeProvider.GetTimeMs();
        if (now - m_periodStartMs >= static_cast<uint64_t>(m_measurePeriodMs)) {
            // The division is defined because this report was counted just above. With a threshold
            // of 0.05, 3 losses in 50 reports give 0.06 and lower the bandwidth, while 2 give 0.04
            // and change nothing. Only a loss of practically zero can raise it.
            const float loss = static_cast<float>(m_periodLosses) / static_cast<float>(m_periodReports);
            m_periodStartMs = now;
            m_periodReports = 0;
            m_periodLosses = 0;
            if (loss <= kNoLoss) {
                if (m_minIncreasePeriodMs != 0 && now - m_lastIncreaseMs >= static_cast<uint64_t>(m_minIncreasePeriodMs)) {
                    m_lastIncreaseMs = now;
                    RequestBandwidthChange(1);
                }
            } else if (loss >= m_packetLossThreshold) {
                RequestBandwidthChange(2);
            }
        }
    }
    return m_outputListener->OnCoderOutput(this, buffer, mark);
}

// ---- statistics ----

void CCoder::PrintStats(std::vector<std::string>& lines)
{
    uint32_t frames;
    uint64_t totalIn, totalOut, maxIn, maxOut;
    double average, longest;
    {
        // The totals are copied under the lock so that they match each other. Formatting and the
        // calls into the stages happen after it is released.
        CCritSectLock hold(*m_statsLock);
        frames = m_framesCoded;
        totalIn = m_totalBytesIn;
        totalOut = m_totalBytesOut;
        maxIn = m_maxFrameBytesIn;
        maxOut = m_maxFrameBytesOut;
        average = frames == 0 ? 0.0 : m_stopwatch.GetTotalMs() / frames;
        longest = m_stopwatch.GetMaxIntervalMs();
    }
    const double meanRate = m_fps.FPSGet(STATS_MEAN);

    lines.emplace_back("Coder statistics");
    lines.emplace_back();
    AppendLine(lines, kCoderLineChars, "Input bytes: %zu, Output bytes: %zu", static_cast<size_t>(totalIn),
               static_cast<size_t>(totalOut));
    if (totalIn != 0 && totalOut != 0) {
        // The smaller total is divided by the larger, so the ratio never exceeds 100: 200 bytes in
        // and 1000 out print 20.00 %, and so does the reverse.
        const double smaller = static_cast<double>(totalIn < totalOut ? totalIn : totalOut);
        const double larger = static_cast<double>(totalIn < totalOut ? totalOut : totalIn);
        AppendLine(lines, kCoderLineChars, "Ratio: %3.2f %%", smaller / larger * 100.0);
    }
    AppendLine(lines, kCoderLineChars, "Fps: %3.1f, avg. code time %3.3lf ms, max. code time %3.3lf ms", meanRate,
               average, longest);
    if (meanRate > 0 && frames > 0) {
        const double megabitsIn = static_cast<double>(totalIn) * 8 / (1 << 20);
        const double megabitsOut = static_cast<double>(totalOut) * 8 / (1 << 20);
        // The time span is derived from the frame count and the mean rate. For 120 frames and
        // 3932160 input bytes, megabitsIn is 30. At 30 frames a second that is 4 seconds and 7.5
        // Mbps, and at 60 Hz it would be 2 seconds and 15 Mbps.
        const double duration = frames / meanRate;
        const double nominal = frames / 60.0;
        AppendLine(lines, kCoderLineChars, "Input Mbps: %5.3f (%5.3f @60Hz), Output Mbps: %5.3f (%5.3f @60Hz)",
                   megabitsIn / duration, megabitsIn / nominal, megabitsOut / duration, megabitsOut / nominal);
    }
    const double averageIn = frames == 0 ? 0.0 : static_cast<double>(totalIn) / frames;
    // Larger averages switch to units of 1024 bytes, so 2048 prints as 2.00.
    if (averageIn > 1000)
        AppendLine(lines, kCoderLineChars, "Input:  Avg KB/f: %6.2f, Max frame bytes: %zu", averageIn / 1024,
                   static_cast<size_t>(maxIn));
    else
        AppendLine(lines, kCoderLineChars, "Input:  Avg B/f: %6.1f, Max frame bytes: %zu", averageIn,
                   static_cast<size_t>(maxIn));
    const double averageOut = frames == 0 ? 0.0 : static_cast<double>(totalOut) / frames;
    if (averageOut > 1000)
        AppendLine(lines, kCoderLineChars, "Output: Avg KB/f: %6.2f, Max frame bytes: %zu", averageOut / 1024,
                   static_cast<size_t>(maxOut));
    else
        AppendLine(lines, kCoderLineChars, "Output: Avg B/f: %6.1f, Max frame bytes: %zu", averageOut,
                   static_cast<size_t>(maxOut));
    lines.emplace_back();

    if (!m_pipeline)
        return;
    const auto& steps = m_pipeline->Steps();
    for (size_t s = 0; s < steps.size(); ++s) {
        for (const auto& record : steps[s]->Instances()) {
            std::vector<std::string> stageLines;
            // A stage that returns false is left out together with its heading. Lines from the
            // others are appended uncut, unlike the coder's own.
            if (!record->stage->PrintStats(stageLines))
                continue;
            lines.emplace_back();
            lines.emplace_back("  ---");
            lines.emplace_back();
            AppendLine(lines, 255, "  Step %u Stage %d stats:", static_cast<unsigned>(s), record->instanceIndex);
            lines.emplace_back();
            for (auto& line : stageLines)
                lines.push_back(std::move(line));
        }
    }
}

// Clears the totals together under one lock, so no reader sees half of them reset. Bytes already
// gathered for an unfinished frame are kept and count towards the first frame after the reset.
void CCoder::ResetStats()
{
    CCritSectLock hold(*m_statsLock);
    m_framesCoded = 0;
    m_totalBytesIn = 0;
    m_totalBytesOut = 0;
    m_maxFrameBytesIn = 0;
    m_maxFrameBytesOut = 0;
    m_stopwatch.Reset();
    m_bytesInWindow.Reset();
    m_bytesOutWindow.Reset();
}

double CCoder::GetAverageCodeTime() const
{
    CCritSectLock hold(*m_statsLock);
    // Before any frame there is nothing to average.
    if (m_framesCoded == 0)
        return 0.0;
    // The stopwatch runs during every Code and EndFrame call, so this is the time of all calls
    // belonging to a frame, averaged over the counted frames.
    return m_stopwatch.GetTotalMs() / m_framesCoded;
}

double CCoder::GetMaxCodeTime() const
{
    CCritSectLock hold(*m_statsLock);
    // This refers to a single timed interval, meaning one Code or EndFrame call. A frame made of
    // several calls can take longer.
    return m_stopwatch.GetMaxIntervalMs();
}

uint32_t CCoder::GetFramesCoded() const
{
    CCritSectLock hold(*m_statsLock);
    return m_framesCoded;
}

uint64_t CCoder::GetTotalBytesIn() const
{
    CCritSectLock hold(*m_statsLock);
    return m_totalBytesIn;
}

uint64_t CCoder::GetTotalBytesOut() const
{
    CCritSectLock hold(*m_statsLock);
    return m_totalBytesOut;
}

uint64_t CCoder::GetMaxFrameBytesIn() const
{
    CCritSectLock hold(*m_statsLock);
    return m_maxFrameBytesIn;
}

uint64_t CCoder::GetMaxFrameBytesOut() const
{
    CCritSectLock hold(*m_statsLock);
    return m_maxFrameBytesOut;
}

// The window receives one sample for each counted frame, so the statistic is in bytes per frame
// and not per second.
float CCoder::GetBytesInStat(uint32_t kind) const
{
    CCritSectLock hold(*m_statsLock);
    return m_bytesInWindow.GetStat(kind);
}

float CCoder::GetBytesOutStat(uint32_t kind) const
{
    CCritSectLock hold(*m_statsLock);
    return m_bytesOutWindow.GetStat(kind);
}
