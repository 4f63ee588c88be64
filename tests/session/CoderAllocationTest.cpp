// Coder records: sharing between set-ups of the same stream and method,
// stages that forbid sharing, release from every connection at once, set-up
// failures and the statistics dump.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "media/buffers/CVideoBuffer.h"
#include "support/CapturingLogDestination.h"
#include "support/TempPath.h"

using namespace sessiontest;

namespace {

// One stage "S"; the parameter "solo" makes it forbid sharing its coder.
class SoloStage final : public CCoderStage {
public:
    // Only the exact text "solo" turns sharing off. "[S:solo]" makes PreventsSharing return true,
    // while "[S:a]" and "[S]" leave the stage shareable. Configuration never fails here.
    bool Configure(const std::string& parameters) override
    {
        m_solo = parameters == "solo";
        return true;
    }
    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return std::make_unique<CVideoBuffer>(); }
    // Touches neither buffer list. The allocation tests need a stage that can be built, not one
    // that produces data.
    uint32_t Code(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const*) override
    {
        return SR_OUTPUT | SR_MOREDATA;
    }
    bool PreventsSharing() const override { return m_solo; }

private:
    bool m_solo = false;
};

class SoloCoder final : public CCoder {
public:
    // The media type is set before Configure runs, and a stage whose Configure fails is dropped by
    // returning null. The stage name isn't checked, because the table below offers just one.
    std::unique_ptr<CCoderStage> CreateStage(int mediaType, uint32_t, const std::string& parameters,
                                             uint32_t) override
    {
        auto stage = std::make_unique<SoloStage>();
        stage->SetMediaType(mediaType);
        if (!stage->Configure(parameters))
            return nullptr;
        return stage;
    }
    // The index can be ignored because the count is 1. The entry is returned by reference, so it
    // has to be the static kEntry and not a local.
    const StageTableEntry& GetStageTableEntry(int) const override { return kEntry; }
    int GetStageTableCount() const override { return 1; }

private:
    static constexpr StageTableEntry kEntry{1, "S", 0};
};

// A method the test coder builds for either medium.
constexpr const char* kMethod = "[S:a]";
// For the test that allocates before installing SoloCoder, whose table knows only "S".
constexpr const char* kVideoMethod = "[I:[64,64,1,3]]";

// Links a coder to a connection as the set-up handlers do.
void Link(CCoderInfo* coder, CConnectionInfo* record)
{
    // The link goes both ways through raw pointers: the record lists the coder under its medium,
    // and the coder lists the connection as a receiver. Neither side owns the other, so a release
    // has to clear every record's list or leave dangling pointers behind.
    if (coder->coder->GetMediaType() == CG_MEDIA_VIDEO)
        record->videoCoders.push_back(coder->coder.get());
    else
        record->audioCoders.push_back(coder->coder.get());
    coder->receivers.push_back(record->connection.get());
}

class CoderAllocation : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be in place before the first AllocateCoder call, since each coder is made by the
        // factory installed at that moment.
        engine.coderFactory = [] { return std::make_unique<SoloCoder>(); };
        for (int i = 0; i < 2; ++i) {
            // Two records, so that one coder can have two receivers. The engine takes the record
            // over by move, and the tests keep only the pointer it returns.
            CConnectionInfo prepared;
            prepared.connection = std::make_unique<CCGConnection>();
            prepared.peerType = 4;
            records[i] = engine.AddConnectionRecord(std::move(prepared));
        }
    }

    // Declared before the engine, so it is constructed first and destroyed last, and outlives
    // everything the engine may log.
    CapturingLogDestination log;
    TestEngine engine;
    CConnectionInfo* records[2] = {};
};

}  // namespace

TEST_F(CoderAllocation, SameStreamAndMethodShareOneCoder)
{
    bool shared = false;
    CCoderInfo* first = engine.AllocateCoder(CG_MEDIA_AUDIO, 3, kMethod, &shared);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(shared);
    first->coder->SetStreamId(3);  // the caller sets the stream after allocation
    EXPECT_EQ(first->method, kMethod);
    EXPECT_TRUE(log.Contains("Setting up coder [S:a]"));

    CCoderInfo* second = engine.AllocateCoder(CG_MEDIA_AUDIO, 3, kMethod, &shared);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(shared);
    // Handing out the coder a second time also moves its restart state to 1.
    EXPECT_EQ(first->coder->GetRestartState(), 1);
    EXPECT_TRUE(log.Contains("AllocateCoder: Re-using a coder as shared."));

    struct Case {
        int mediaType;
        int stream;
        const char* method;
    };
    // Each row changes exactly one of the three values that first was allocated with (audio,
    // stream 3, "[S:a]"), so each shows that value alone is enough to rule out sharing.
    const Case kDifferent[] = {
        {CG_MEDIA_AUDIO, 3, "[S:b]"},  // another method text
        {CG_MEDIA_AUDIO, 4, kMethod},  // another stream
        {CG_MEDIA_VIDEO, 3, kMethod},  // another medium
    };
    for (const Case& c : kDifferent) {
        SCOPED_TRACE(c.method);
        // Still true from the shared allocation above. Clearing it keeps that old result out of
        // this row's check.
        shared = false;
        CCoderInfo* other = engine.AllocateCoder(c.mediaType, c.stream, c.method, &shared);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, first);
        EXPECT_FALSE(shared);
        other->coder->SetStreamId(c.stream);
    }
    // One for first plus one for each of the three rows. The shared request added no record.
    EXPECT_EQ(engine.GetCoderCount(), 4u);
}

TEST_F(CoderAllocation, AStageThatPreventsSharingGetsItsOwnCoder)
{
    CCoderInfo* first = engine.AllocateCoder(CG_MEDIA_VIDEO, 1, "[S:solo]");
    ASSERT_NE(first, nullptr);
    // With the stream set, the second request matches in medium, stream and method, so only
    // PreventsSharing can keep the two apart.
    first->coder->SetStreamId(1);
    ASSERT_TRUE(first->coder->PreventsSharing());
    CCoderInfo* second = engine.AllocateCoder(CG_MEDIA_VIDEO, 1, "[S:solo]");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    // The counterpart: without "solo", the same sequence on stream 2 returns the same coder.
    CCoderInfo* plain = engine.AllocateCoder(CG_MEDIA_VIDEO, 2, "[S]");
    plain->coder->SetStreamId(2);
    EXPECT_EQ(engine.AllocateCoder(CG_MEDIA_VIDEO, 2, "[S]"), plain);
}

TEST_F(CoderAllocation, ReleasingASharedCoderUnlinksEveryConnection)
{
    CCoderInfo* coder = engine.AllocateCoder(CG_MEDIA_VIDEO, 1, kMethod);
    ASSERT_NE(coder, nullptr);
    coder->coder->SetStreamId(1);
    // Stands for the second connection's set-up. It yields the same coder, so the two Link calls
    // give that coder two receivers.
    ASSERT_EQ(engine.AllocateCoder(CG_MEDIA_VIDEO, 1, kMethod), coder);
    Link(coder, records[0]);
    Link(coder, records[1]);

    // A new set-up on the first connection unlinks the coder from it, which
    // releases it for both.
    EXPECT_TRUE(engine.UnlinkCoder(coder, records[0]));
    EXPECT_TRUE(records[0]->videoCoders.empty());
    EXPECT_TRUE(records[1]->videoCoders.empty());
    EXPECT_EQ(engine.GetCoderCount(), 0u);
    // A second release of the same record does nothing.
    engine.ReleaseCoder(coder);
}

TEST_F(CoderAllocation, UnlinkingAConnectionReleasesItsCoders)
{
    // One coder per medium, because Link files them in separate lists and unlinking the connection
    // has to empty both.
    CCoderInfo* video = engine.AllocateCoder(CG_MEDIA_VIDEO, 1, kMethod);
    CCoderInfo* audio = engine.AllocateCoder(CG_MEDIA_AUDIO, 1, kMethod);
    ASSERT_TRUE(video && audio);
    Link(video, records[0]);
    Link(audio, records[0]);
    records[0]->videoCoders.push_back(nullptr);  // an entry without a record is just dropped
    engine.UnlinkConnection(records[0]);
    EXPECT_TRUE(records[0]->videoCoders.empty());
    EXPECT_TRUE(records[0]->audioCoders.empty());
    EXPECT_EQ(engine.GetCoderCount(), 0u);
}

TEST_F(CoderAllocation, BadMethodOrNoCoderGivesNull)
{
    engine.coderFactory = nullptr;  // the real decoder and its stage table
    EXPECT_EQ(engine.AllocateCoder(CG_MEDIA_AUDIO, 1, "[NOPE:1]"), nullptr);
    EXPECT_TRUE(log.Contains("AllocateCoder: Setup failed (Bad method string? '[NOPE:1]') There will be no audio."));
    // Unlike the null factory above, this one is callable but returns no coder, which takes a
    // different failure path with its own message.
    engine.coderFactory = [] { return std::unique_ptr<CCoder>(); };
    EXPECT_EQ(engine.AllocateCoder(CG_MEDIA_VIDEO, 1, kMethod), nullptr);
    EXPECT_TRUE(log.Contains("AllocateCoder: (impossible?) new operator returned null."));
    // Neither failure leaves a coder record behind.
    EXPECT_EQ(engine.GetCoderCount(), 0u);
}

// Doesn't use the fixture, because the video coder has to come from the engine's default factory
// and the engine has to read its own settings file.
TEST(CoderStatisticsDump, WritesTheCoderStatisticsWhereTheSettingsSay)
{
    const std::string dump = ProcessTempPath("video_stats.txt");
    const std::string ini = ProcessTempPath("coder_stats.ini");
    // Removes a dump left by an earlier run, so that finding the file later proves this run wrote
    // it.
    std::remove(dump.c_str());
    {
        // The inner scope closes and flushes the file before Init reads it.
        std::ofstream file(ini);
        file << "[CoderStats]\nDumpFileVideo=\"" << dump << "\"\nDumpModeVideo=\"w\"\n";
    }
    {
        TestEngine engine;
        ASSERT_TRUE(engine.Init(ini.c_str()));
        CCoderInfo* coder = engine.AllocateCoder(CG_MEDIA_VIDEO, 1, kVideoMethod);
        ASSERT_NE(coder, nullptr);
        // Affects later allocations only; the video coder already exists and stays as it was
        // built.
        engine.coderFactory = [] { return std::make_unique<SoloCoder>(); };
        CCoderInfo* audio = engine.AllocateCoder(CG_MEDIA_AUDIO, 1, kMethod);
        ASSERT_NE(audio, nullptr);
        engine.ReleaseCoder(audio);  // no audio file configured: nothing written
        engine.ReleaseCoder(coder);
        // The dump is read only after both releases, this stop and the engine's destruction at the
        // end of the scope.
        engine.StopThread();
    }
    std::ifstream written(dump);
    ASSERT_TRUE(written.good());
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find("Coder statistics"), std::string::npos) << text.str();
    std::remove(dump.c_str());
    std::remove(ini.c_str());
}
