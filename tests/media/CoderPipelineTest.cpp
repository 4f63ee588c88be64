/*
 * Runs coders built from short method strings such as "[A][B]" and checks the order of stage
 * calls, the flags they carry and the result handed back. A StageScript serves both ends of a
 * test: answers pushed for a step and mode go out one per call, and the calls made are recorded in
 * its calls list. A test codes, ends the frame and reads that record straight afterwards. Further
 * tests cover setup failures, queries over the stages, the frame counter, and bandwidth requests
 * timed by a ManualClock.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "ScriptedCoder.h"
#include "media/pipeline/CCoderStagePipeline.h"
#include "support/CapturingLogDestination.h"

namespace {

constexpr int kCode = CCoder::WORK_CODE;
constexpr int kEnd = CCoder::WORK_END_FRAME;

// m_script stands before m_coder because the coder is given a pointer to it: members are destroyed
// in reverse order, so the script outlives the coder.
class CoderQueueTest : public ::testing::Test {
protected:
    void SetUpCoder(const char* method)
    {
        ASSERT_TRUE(m_coder.Setup(method)) << method;
    }
    // Flags come first here, unlike in the coder's own Code, so Code(0, 3) means no flags on
    // instance 3.
    int Code(uint32_t flags = 0, int instance = 0) { return m_coder.Code(instance, m_packet.get(), flags); }
    std::vector<StageCall> TakeCalls()
    {
        // Swapping with an empty vector hands over the record and clears it, so an expectation
        // covers only the calls made since the last TakeCalls.
        std::vector<StageCall> calls;
        calls.swap(m_script.calls);
        return calls;
    }

    StageScript m_script;
    ScriptedCoder m_coder{&m_script};
    std::unique_ptr<CVideoBuffer> m_packet = StreamBuffer({1, 2, 3, 4});
};

}  // namespace

TEST_F(CoderQueueTest, TwoStepFrameIsReadyOnlyAtEndFrame)
{
    SetUpCoder("[A][B]");
    m_script.Push(1, kCode, {0x88});
    EXPECT_EQ(Code(), CR_MOREDATA);
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kCode, 0, 0}, {1, 0, kCode, 0, 0}}));

    EXPECT_EQ(m_coder.EndFrame(), CR_READY);
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kEnd, CF_FINAL, 0}, {1, 0, kEnd, CF_FINAL, 0}}));
}

TEST_F(CoderQueueTest, ForwardedFlagsTakeTheFinalBitFromTheResult)
{
    SetUpCoder("[A][B]");
    // Step 0 runs once per Code, so 0x82 answers the first call and 0x88 the second. CF_RESET
    // reaches step 1 unchanged, but CF_FINAL is worked out anew: 0x82 sets it though the caller
    // did not send it, and 0x88 clears it though the caller did.
    m_script.Push(0, kCode, {0x82, 0x88});
    EXPECT_EQ(Code(CF_RESET), CR_MOREDATA);  // step 1 answered 0x88
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kCode, CF_RESET, 0}, {1, 0, kCode, CF_RESET | CF_FINAL, 0}}));

    EXPECT_EQ(Code(CF_RESET | CF_FINAL), CR_MOREDATA);
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kCode, CF_RESET | CF_FINAL, 0}, {1, 0, kCode, CF_RESET, 0}}));
}

TEST_F(CoderQueueTest, ConsumersArePutAtTheFrontAndEndFrameItemsAtTheBack)
{
    SetUpCoder("[A:outputs=2][B]");
    EXPECT_EQ(Code(), CR_MOREDATA);
    // Each consumer's code item goes to the front in link order, so the
    // second link's runs first.
    EXPECT_EQ(TakeCalls(),
              (std::vector<StageCall>{{0, 0, kCode, 0, 0}, {1, 1, kCode, 0, 0}, {1, 0, kCode, 0, 0}}));

    // End-of-frame items are appended, in link order.
    EXPECT_EQ(m_coder.EndFrame(), CR_MOREDATA);  // the last step has two instances: never ready
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kEnd, CF_FINAL, 0},
                                                   {1, 0, kEnd, CF_FINAL, 0},
                                                   {1, 1, kEnd, CF_FINAL, 0}}));
}

TEST_F(CoderQueueTest, CombinationStageTakesEveryOutputAsItsOwnInput)
{
    // [C] builds one instance fed by both outputs. Its two calls name instance 0 and differ in the
    // last field, the input number; input 1 runs first because consumers go to the front of the
    // queue. With a single instance in the last step, EndFrame can return CR_READY.
    SetUpCoder("[A:outputs=2][C]");
    EXPECT_EQ(Code(), CR_MOREDATA);
    EXPECT_EQ(TakeCalls(),
              (std::vector<StageCall>{{0, 0, kCode, 0, 0}, {1, 0, kCode, 0, 1}, {1, 0, kCode, 0, 0}}));
    EXPECT_EQ(m_coder.EndFrame(), CR_READY);
}

TEST_F(CoderQueueTest, DefaultInputFormatGivesOneOutputPerInput)
{
    SetUpCoder("[A:outputs=3][B]");
    const auto& steps = m_coder.GetPipeline()->Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1]->Instances().size(), 3u);
    EXPECT_EQ(steps[1]->GetOutputCount(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* output = static_cast<CVideoBuffer*>(steps[1]->GetOutput(i));
        EXPECT_EQ(output->GetInfo().ToString(), "2,2,1,3");
    }
    EXPECT_EQ(m_coder.GetOutputBuffer(), steps[1]->GetOutput(0));
}

TEST_F(CoderQueueTest, OnlyTheAcceptedResultSetPasses)
{
    struct Case {
        std::vector<uint32_t> results;
        int coderResult;
        size_t calls;
    };
    // 0x02 means ready and 0x08 more data, each with or without 0x80. 0x04 is accepted only
    // together with 0x80 and runs the stage again, so {0x84, 0x84, 0x82} takes three calls to
    // reach CR_READY. 0x20 and 0x40 count only when they stand alone. The remaining rows, such as
    // 0x80 by itself or 0x8A, which claims both ready and more data, end in CR_ERROR.
    const Case kCases[] = {
        {{0x02}, CR_READY, 1},
        {{0x82}, CR_READY, 1},
        {{0x08}, CR_MOREDATA, 1},
        {{0x88}, CR_MOREDATA, 1},
        {{0x84, 0x88}, CR_MOREDATA, 2},  // call again with the same input
        {{0x84, 0x84, 0x82}, CR_READY, 3},
        {{0x20}, CR_CORRUPTION, 1},
        {{0x40}, CR_DROPPED, 1},
        {{0x00}, CR_ERROR, 1},
        {{0x28}, CR_ERROR, 1},  // corruption only counts alone
        {{0x60}, CR_ERROR, 1},
        {{0xA0}, CR_ERROR, 1},
        {{0xC0}, CR_ERROR, 1},
        {{0x42}, CR_ERROR, 1},
        {{0x80}, CR_ERROR, 1},
        {{0x04}, CR_ERROR, 1},
        {{0x01}, CR_ERROR, 1},
        {{0x8A}, CR_ERROR, 1},
        {{0x10}, CR_ERROR, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.results));
        StageScript script;
        ScriptedCoder coder(&script);
        ASSERT_TRUE(coder.Setup("[A]"));
        for (uint32_t r : c.results)
            script.Push(0, kCode, {r});
        auto packet = StreamBuffer({7});
        EXPECT_EQ(coder.Code(0, packet.get(), 0), c.coderResult);
        EXPECT_EQ(script.calls.size(), c.calls);
    }
}

TEST_F(CoderQueueTest, AFailureEmptiesTheQueueAndTheNextCodeStartsClean)
{
    SetUpCoder("[A:outputs=2][B]");
    // The answer is queued for the step, not for an instance, so whichever instance of step 1 runs
    // first takes it: instance 1.
    m_script.Push(1, kCode, {0x28});
    EXPECT_EQ(Code(), CR_ERROR);
    // The second consumer ran first and failed; the first never ran.
    EXPECT_EQ(TakeCalls(), (std::vector<StageCall>{{0, 0, kCode, 0, 0}, {1, 1, kCode, 0, 0}}));

    EXPECT_EQ(Code(), CR_MOREDATA);
    // One call for step 0 and two for step 1. Had the item of instance 0 survived the failure,
    // there would be a fourth.
    EXPECT_EQ(TakeCalls().size(), 3u);

    m_script.Push(1, kCode, {0x20});
    EXPECT_EQ(Code(), CR_CORRUPTION);
    m_script.Push(0, kCode, {0x40});
    EXPECT_EQ(Code(), CR_DROPPED);
    TakeCalls();
    EXPECT_EQ(m_coder.EndFrame(), CR_MOREDATA);
    EXPECT_EQ(TakeCalls().size(), 3u);
}

TEST_F(CoderQueueTest, UnknownInstanceOrMissingPipelineIsAnError)
{
    SetUpCoder("[A]");
    EXPECT_EQ(Code(0, 3), CR_ERROR);
    EXPECT_TRUE(TakeCalls().empty());

    StageScript script;
    ScriptedCoder empty(&script);
    auto packet = StreamBuffer({1});
    EXPECT_EQ(empty.Code(0, packet.get(), 0), CR_ERROR);
    EXPECT_EQ(empty.EndFrame(), CR_MOREDATA);
    EXPECT_EQ(empty.GetOutputBuffer(), nullptr);
}

TEST_F(CoderQueueTest, RestartStateAddsRestartThenResetFlags)
{
    CountingListener listener;
    m_coder.SetOutputListener(&listener);
    SetUpCoder("[A:report=1]");
    // State 1 puts CF_RESTART on a whole frame, on its Code as well as its EndFrame. That EndFrame
    // moves the state to 2, which puts CF_RESET on the next frame, and the EndFrame after that
    // returns it to 0.
    m_coder.SetRestartState(1);

    Code();
    EXPECT_EQ(TakeCalls()[0].flags, CF_RESTART);
    m_coder.EndFrame();
    EXPECT_EQ(TakeCalls()[0].flags, CF_FINAL | CF_RESTART);
    EXPECT_EQ(m_coder.GetRestartState(), 2);

    Code();
    EXPECT_EQ(TakeCalls()[0].flags, CF_RESET);
    m_coder.EndFrame();
    EXPECT_EQ(TakeCalls()[0].flags, CF_FINAL | CF_RESET);
    EXPECT_EQ(m_coder.GetRestartState(), 0);

    Code();
    EXPECT_EQ(TakeCalls()[0].flags, 0u);
    // Two whole frames and a third Code without its EndFrame give three marks, so a mark comes
    // with Code and not with EndFrame.
    EXPECT_EQ(listener.marks, 3);
}

TEST_F(CoderQueueTest, FrameCounterAdvancesOnlyForReportedFramesAndSkipsZero)
{
    // Without a listener nothing counts as reported.
    SetUpCoder("[A:report=1]");
    Code();
    m_coder.EndFrame();
    EXPECT_EQ(m_coder.GetFrameCounter(), 1);

    CountingListener listener;
    m_coder.SetOutputListener(&listener);
    // The counter wraps after 65535 and leaves out 0, a cycle of 65535 values. Starting at 1,
    // 65534 frames bring it to 65535 and the last frame of the loop takes it back to 1.
    for (int frame = 0; frame < 65535; ++frame) {
        Code();
        m_coder.EndFrame();
        m_script.calls.clear();
    }
    EXPECT_EQ(m_coder.GetFrameCounter(), 1);
    Code();
    m_coder.EndFrame();
    EXPECT_EQ(m_coder.GetFrameCounter(), 2);
}

TEST_F(CoderQueueTest, SolidColourTravelsFromInputToOutputs)
{
    SetUpCoder("[A:outputs=1][B]");
    // The 0 between the two ones matters: an output that could only gain the flag would fail the
    // second pass. The value is read from step 1, so it has crossed both stages.
    for (uint8_t solid : {1, 0, 1}) {
        SCOPED_TRACE(static_cast<int>(solid));
        m_packet->GetInfo().solidColour = solid;
        Code();
        auto* output = static_cast<CVideoBuffer*>(m_coder.GetOutputBuffer());
        EXPECT_EQ(output->GetInfo().solidColour, solid);
    }
}

TEST_F(CoderQueueTest, StageQueriesCombineOverEveryStage)
{
    struct Case {
        const char* method;
        bool whole, partial, prevents;
    };
    // The first two answers are ANDs over the stages, so one whole=0 or partial=0 makes them
    // false. The third is an OR: one share=1 is enough.
    const Case kCases[] = {
        {"[A][B]", true, true, false},
        {"[A][B:whole=0]", false, true, false},
        {"[A:partial=0][B]", true, false, false},
        {"[A][B:share=1]", true, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        StageScript script;
        ScriptedCoder coder(&script);
        ASSERT_TRUE(coder.Setup(c.method));
        EXPECT_EQ(coder.WantsWholeFrame(), c.whole);
        EXPECT_EQ(coder.AcceptsPartialFrame(), c.partial);
        EXPECT_EQ(coder.PreventsSharing(), c.prevents);
    }
}

TEST_F(CoderQueueTest, EncoderDescriptionGroupsStagesFromTheLastStep)
{
    struct Case {
        const char* method;
        const char* description;
    };
    // Each letter of desc belongs to one instance, and '-' stands for an empty text. Steps are
    // read from the last to the second, so the Z of the first step does not appear. A step whose
    // texts agree writes the text once; otherwise runs are counted, and AAB becomes {2,A,1,B}.
    const Case kCases[] = {
        {"[A:desc=Z]", ""},  // fewer than two steps
        {"[A:desc=Z][B:desc=P]", "P"},
        {"[A][B:desc=P][B:desc=Q]", "QP"},
        {"[A:outputs=3][B:desc=AAB]", "{2,A,1,B}"},
        {"[A:outputs=3][B:desc=AAA]", "A"},
        {"[A:outputs=3][B:desc=A-A]", "A"},  // empty texts are left out before grouping
        {"[A:outputs=2][B:desc=--]", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        StageScript script;
        ScriptedCoder coder(&script);
        ASSERT_TRUE(coder.Setup(c.method));
        EXPECT_EQ(coder.GetEncoderDescription(), c.description);
    }
}

TEST(CoderSetupFailures, StepAndStageMessages)
{
    struct Case {
        const char* method;
        std::vector<const char*> lines;
    };
    const Case kCases[] = {
        {"[A][X]", {"Could not create stage", "Could not create individual stage", "CCoder::Setup : Step setup failed"}},
        {"[A][C:refuse=1]", {"Could not create stage", "Could not create combination stage"}},
        {"[A][B:failinput=1]", {"Could not set input format", "Could not create individual stage"}},
        {"[A][B:nobuffer=1]", {"Could not create stage buffer"}},
        {"[A:outputs=1;badformat=1]", {"Could not set up output create stage buffer"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        CapturingLogDestination log;
        StageScript script;
        ScriptedCoder coder(&script);
        EXPECT_FALSE(coder.Setup(c.method));
        EXPECT_EQ(coder.GetPipeline(), nullptr);
        for (const char* line : c.lines)
            EXPECT_TRUE(log.Contains(std::string("CGLog : ") + line)) << line;
    }
}

TEST(CoderSetupFailures, EveryInstanceIsAttemptedBeforeTheStepFails)
{
    CapturingLogDestination log;
    StageScript script;
    ScriptedCoder coder(&script);
    EXPECT_FALSE(coder.Setup("[A:outputs=3][B:failinput=1]"));
    int individual = 0;
    for (const auto& text : log.Texts())
        individual += text == "Could not create individual stage" ? 1 : 0;
    // Step 1 needs three instances for the three outputs, so three messages prove that the first
    // failure does not end the loop over them.
    EXPECT_EQ(individual, 3);
}

TEST(CoderSetupFailures, AFailedSetupLeavesAnEmptyCoder)
{
    StageScript script;
    ScriptedCoder coder(&script);
    ASSERT_TRUE(coder.Setup("[A][B]"));
    ASSERT_NE(coder.GetOutputBuffer(), nullptr);
    EXPECT_FALSE(coder.Setup("[A][X]"));
    EXPECT_EQ(coder.GetOutputBuffer(), nullptr);
    EXPECT_EQ(coder.GetEncoderDescription(), "");
}

TEST(CoderAdaptiveBandwidth, AsksForMoreAtMostOncePerIncreasePeriodAtPeriodEnds)
{
    StageScript script;
    ScriptedCoder coder(&script);
    ManualClock clock(0);
    coder.SetTimeProvider(&clock);
    CountingListener listener;
    coder.SetOutputListener(&listener);
    ASSERT_TRUE(coder.Setup("[A:report=1][B]"));
    coder.SetAdaptiveBandwidth(1000, 3000, -1);

    auto packet = StreamBuffer({1, 2});
    std::vector<uint64_t> upRequests;
    for (uint64_t t = 0; t <= 10000; t += 100) {
        clock.Set(t);
        script.calls.clear();
        coder.Code(0, packet.get(), 0);
        coder.EndFrame();
        // Only step 0 is recorded, because the same request passed on to step 1 would list its
        // time twice. That second call lands in the else branch, which merely rules out a request
        // for less.
        for (const auto& call : script.calls)
            if (call.mode == CCoder::WORK_BANDWIDTH_UP && call.step == 0)
                upRequests.push_back(t);
            else
                EXPECT_NE(call.mode, CCoder::WORK_BANDWIDTH_DOWN);
    }
    EXPECT_EQ(upRequests, (std::vector<uint64_t>{3000, 6000, 9000}));
}

TEST(CoderAdaptiveBandwidth, RequestsRippleThroughEveryStep)
{
    StageScript script;
    ScriptedCoder coder(&script);
    ASSERT_TRUE(coder.Setup("[A:outputs=2][B]"));
    // The value 2 queues a "down" item ahead of the code item. When it runs, its copies for step 1
    // join the back of the queue. The code item of step 0 then puts its consumers at the front, so
    // step 1 codes on both instances before it sees the request.
    coder.RequestBandwidthChange(2);
    auto packet = StreamBuffer({1});
    coder.Code(0, packet.get(), 0);
    const int down = CCoder::WORK_BANDWIDTH_DOWN;
    EXPECT_EQ(script.calls, (std::vector<StageCall>{{0, 0, down, 0, 0},
                                                    {0, 0, kCode, 0, 0},
                                                    {1, 1, kCode, 0, 0},
                                                    {1, 0, kCode, 0, 0},
                                                    {1, 0, down, 0, 0},
                                                    {1, 1, down, 0, 0}}));
}

TEST(CoderAdaptiveBandwidth, IdleWithoutAListener)
{
    StageScript script;
    ScriptedCoder coder(&script);
    ManualClock clock(0);
    coder.SetTimeProvider(&clock);
    ASSERT_TRUE(coder.Setup("[A:report=1]"));
    auto packet = StreamBuffer({1});
    // The clock advances by 25000 in all, yet no bandwidth item may appear. EndFrame is not called
    // either, which leaves kCode as the only mode allowed.
    for (int i = 0; i < 50; ++i) {
        clock.Advance(500);
        coder.Code(0, packet.get(), 0);
    }
    for (const auto& call : script.calls)
        EXPECT_EQ(call.mode, kCode);
}
