// The engine's coders (allocation, sharing, release), its per-player input
// state records and the statistics queries.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/log/CGLog.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "session/net/CCGConnection.h"
#include "session/engine/CCGEngine.h"
#include "session/engine/CRTPSession.h"

// ---- Coders ---------------------------------------------------------------------

CCoderInfo* CCGEngine::FindCoderInfoLocked(CCoder* coder)
{
    // Caller holds m_coderLock. The search compares addresses only and never touches the coder, so
    // a pointer whose coder has already been released is just not found.
    if (!coder)
        return nullptr;
    for (CCoderInfo& record : m_coders)
        if (record.coder.get() == coder)
            return &record;
    return nullptr;
}

// The lock is dropped on return, so the pointer is good only until ReleaseCoder erases that
// record. Callers that need the two to stay together hold m_coderLock and use FindCoderInfoLocked.
CCoderInfo* CCGEngine::FindCoderInfo(CCoder* coder)
{
    CCritSectLock lock(m_coderLock);
    return FindCoderInfoLocked(coder);
}

size_t CCGEngine::GetCoderCount()
{
    CCritSectLock lock(m_coderLock);
    return m_coders.size();
}

// Looks for an existing coder with the same media type, stream and method string, and creates one
// only when none allows sharing. The caller must set *shared to false beforehand: it is written
// only on reuse. Null means no coder was stored. Linking the coder to a connection is left to the
// caller.
CCoderInfo* CCGEngine::AllocateCoder(int mediaType, int streamId, const std::string& method, bool* shared)
{
    {
        CCritSectLock lock(m_coderLock);
        for (CCoderInfo& record : m_coders) {
            CCoder* coder = record.coder.get();
            if (coder && coder->GetMediaType() == mediaType && coder->GetStreamId() == streamId &&
                !coder->PreventsSharing() && record.method == method) {
                coder->SetRestartState(1);
                if (shared)
                    *shared = true;
                CGLog(CGLOG_INFO, "AllocateCoder: Re-using a coder as shared.");
                return &record;
            }
        }
    }

    // Creation and set-up run without m_coderLock, so a slow Setup does not hold up threads that
    // look up other coders. Until the push_back below nobody else can see the coder, and an early
    // return frees it.
    std::unique_ptr<CCoder> coder = CreateCoder();
    if (!coder) {
        CGLog(CGLOG_ERROR, "AllocateCoder: (impossible?) new operator returned null.");
        return nullptr;
    }
    coder->SetMediaType(mediaType);
    CGLog(CGLOG_IMPORTANT, "Setting up coder %s\n", method.c_str());
    if (!coder->Setup(method)) {
        CGLog(CGLOG_ERROR, "AllocateCoder: Setup failed (Bad method string? '%s') There will be no audio.",
              method.c_str());
        return nullptr;
    }

    CCoderInfo record;
    // Read before the move in the next statement, which leaves the local coder pointer null.
    record.encoderDescription = coder->GetEncoderDescription();
    record.coder = std::move(coder);
    record.method = method;
    const std::string threshold = GetIniFile().GetValue("AdaptiveBandwidth", "PacketLossThreshold", "-1");
    const std::string minIncrease = GetIniFile().GetValue("AdaptiveBandwidth", "MinIncreasePeriod", "-1");
    const std::string measure = GetIniFile().GetValue("AdaptiveBandwidth", "MeasurePeriod", "-1");
    // The order here is measure period, minimum increase period, threshold, which is not the order
    // they are read in. A missing setting arrives as -1.
    record.coder->SetAdaptiveBandwidth(SettingToInt32(measure), SettingToInt32(minIncrease),
                                       SettingToFloat(threshold));

    CCritSectLock lock(m_coderLock);
    m_coders.push_back(std::move(record));
    // The list never moves its elements, so this address stays valid while other coders come and
    // go, until ReleaseCoder erases the record.
    CCoderInfo* stored = &m_coders.back();
    CGLog(CGLOG_INFO, "AllocateCoder: Coder inserted at %p.\n", static_cast<void*>(stored));
    return stored;
}

// Cuts the link on both sides, then releases the coder altogether: ReleaseCoder also takes it from
// the lists of any other connections that share it. Afterwards coderRecord is gone and must not be
// used. False means the media type was neither audio nor video, but the coder is released in that
// case too.
bool CCGEngine::UnlinkCoder(CCoderInfo* coderRecord, CConnectionInfo* record)
{
    if (!coderRecord || !record)
        return false;
    CCoder* coder = coderRecord->coder.get();
    bool result = true;
    {
        CCritSectLock lock(m_connectionsLock);
        const int mediaType = coder ? coder->GetMediaType() : 0;
        if (mediaType == CG_MEDIA_AUDIO)
            record->audioCoders.remove(coder);
        else if (mediaType == CG_MEDIA_VIDEO)
            record->videoCoders.remove(coder);
        else
            result = false;
        // Taken inside m_connectionsLock. Keep this order wherever both are held; the opposite
        // nesting in another thread could deadlock.
        CCritSectLock coderLock(m_coderLock);
        coderRecord->receivers.remove(record->connection.get());
    }
    ReleaseCoder(coderRecord);
    return result;
}

// Works in stages so that the two locks are never nested here: take the receiver list, remove the
// coder from each receiver's record, then take the record out of m_coders. The coder itself is
// destroyed last, with neither lock held by this function.
void CCGEngine::ReleaseCoder(CCoderInfo* coderRecord)
{
    if (!coderRecord)
        return;
    std::unique_ptr<CCoder> coder;
    std::list<CCGConnection*> receivers;
    {
        CCritSectLock lock(m_coderLock);
        // The address is compared with the listed records before anything is read through it, so a
        // second release of the same record returns here.
        bool held = false;
        for (CCoderInfo& record : m_coders)
            held = held || (&record == coderRecord && record.coder);
        if (!held)
            return;
        receivers.swap(coderRecord->receivers);
    }
    CCoder* raw = coderRecord->coder.get();
    {
        CCritSectLock lock(m_connectionsLock);
        for (CCGConnection* receiver : receivers) {
            // A receiver may have been disconnected since the list was swapped out; without a
            // record there is no coder list to clean.
            CConnectionInfo* record = FindConnectionInfoLocked(receiver);
            if (!record)
                continue;
            if (raw->GetMediaType() == CG_MEDIA_VIDEO)
                record->videoCoders.remove(raw);
            else if (raw->GetMediaType() == CG_MEDIA_AUDIO)
                record->audioCoders.remove(raw);
        }
    }
    {
        // Readers on other threads find coders under this lock; once the
        // record is out of the list none can reach the coder.
        CCritSectLock lock(m_coderLock);
        // Moved out first, because erasing the record would otherwise destroy the coder under the
        // lock and leave nothing for DumpCoderStats to read.
        coder = std::move(coderRecord->coder);
        m_coders.remove_if([coderRecord](const CCoderInfo& record) { return &record == coderRecord; });
    }
    DumpCoderStats(coder.get());
    coder.reset();
}

void CCGEngine::DumpCoderStats(CCoder* coder)
{
    if (!coder)
        return;
    const bool video = coder->GetMediaType() == CG_MEDIA_VIDEO;
    // Without a configured file name nothing is written. The default mode "w+t" truncates, so each
    // released coder of that kind replaces the previous dump; an append mode in the settings keeps
    // them all.
    const std::string fileName = GetIniFile().GetValue("CoderStats", video ? "DumpFileVideo" : "DumpFileAudio", "");
    const std::string mode = GetIniFile().GetValue("CoderStats", video ? "DumpModeVideo" : "DumpModeAudio", "w+t");
    if (fileName.empty() || mode.empty())
        return;
    FILE* file = std::fopen(fileName.c_str(), mode.c_str());
    if (!file)
        return;
    std::vector<std::string> lines;
    coder->PrintStats(lines);
    for (const std::string& line : lines)
        std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

// ---- Per-player input state -----------------------------------------------------

bool CCGEngine::EnsurePlayerStructures(int n)
{
    // A negative number needs no state and counts as success; PlayerStateLocked returns null for
    // it.
    if (n < 0)
        return true;
    CCritSectLock lock(m_inputStructuresLock);
    // Player numbers start at 0. With one state present and n = 3, wanted is 4 and states 1 to 3
    // are created and reset, while state 0 keeps its contents. The array never shrinks here.
    const size_t wanted = static_cast<size_t>(n) + 1;
    if (wanted > m_playerStates.size()) {
        const size_t first = m_playerStates.size();
        m_playerStates.resize(wanted);
        for (size_t i = first; i < wanted; ++i) {
            m_playerStates[i] = PlayerInputState{};
            ResetPlayerInputState(m_playerStates[i]);
        }
    }
    return true;
}

void CCGEngine::ResetPlayerStructure(int n)
{
    CCritSectLock lock(m_inputStructuresLock);
    if (n >= 0 && static_cast<size_t>(n) < m_playerStates.size())
        ResetPlayerInputState(m_playerStates[static_cast<size_t>(n)]);
}

// Caller holds m_inputStructuresLock and must finish with the pointer before letting go, since
// EnsurePlayerStructures can resize the array. Null for a player that has no state yet.
PlayerInputState* CCGEngine::PlayerStateLocked(int n)
{
    if (n < 0 || static_cast<size_t>(n) >= m_playerStates.size())
        return nullptr;
    return &m_playerStates[static_cast<size_t>(n)];
}

int CCGEngine::GetPlayerStructureCount()
{
    CCritSectLock lock(m_inputStructuresLock);
    return static_cast<int>(m_playerStates.size());
}

// ---- Queries ----------------------------------------------------------------------

float CCGEngine::GetAveragePing()
{
    CCritSectLock lock(m_connectionsLock);
    if (m_connections.empty())
        return 0.0f;
    float total = 0.0f;
    // This is a mean of per-connection means, so each connection weighs the same however many
    // samples it has. One without samples adds 0 but still counts in the divisor: means of 30 and
    // none give 15.
    for (const CConnectionInfo& record : m_connections) {
        const uint32_t count = record.pingWindow.GetCount();
        total += count == 0 ? 0.0f : static_cast<float>(record.pingWindow.GetSum()) / static_cast<float>(count);
    }
    return total / static_cast<float>(m_connections.size());
}

void CCGEngine::ResetPingStatistics()
{
    CCritSectLock lock(m_connectionsLock);
    for (CConnectionInfo& record : m_connections)
        record.pingWindow.Reset();
}

int CCGEngine::GetReceiveRate()
{
    // Sessions are looked up under the lock but only their counters are read:
    // nothing is sent here.
    CCritSectLock lock(m_connectionsLock);
    int total = 0;
    for (CConnectionInfo& record : m_connections) {
        total += record.receivedCounter.GetRate();
        if (CRTPSession* session = GetRTPSession(record))
            total += session->GetReceivedRate();
    }
    return total;
}

int CCGEngine::GetSendRate()
{
    CCritSectLock lock(m_connectionsLock);
    int total = 0;
    for (CConnectionInfo& record : m_connections) {
        total += record.sentCounter.GetRate();
        if (CRTPSession* session = GetRTPSession(record))
            total += session->GetSentRate();
    }
    return total;
}

// Covers the receive direction only. The rate is taken as bytes, and a megabit here is 1048576
// bits: a rate of 1048576 gives "8.000 Mbps (1.000 MBps)".
std::string CCGEngine::GetBandwidthText()
{
    const float megabits = static_cast<float>(GetReceiveRate()) * 8.0f / 1048576.0f;
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f Mbps (%.3f MBps)", megabits, megabits / 8.0f);
    return text;
}

std::string CCGEngine::GetAveragePingText()
{
    // The lock is released between this check and GetAveragePing, which tests for an empty list
    // itself; if the last connection goes in between, the text is "0.00" instead of "0".
    if (GetConnectionCount() == 0)
        return "0";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", GetAveragePing());
    return text;
}

std::string CCGEngine::GetEngineVersionText() const
{
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%d.%d", kCGEngineVersionMajor, kCGEngineVersionMinor,
                  kCGEngineVersionPatch);
    return text;
}

std::string CCGEngine::GetPeerVersionText()
{
    CCritSectLock lock(m_connectionsLock);
    if (m_connections.empty())
        return "None reported.";
    // Only the oldest listed connection is reported, as new records are appended at the back.
    const CConnectionInfo& first = m_connections.front();
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%d.%d", first.peerVersionMajor, first.peerVersionMinor,
                  first.peerVersionPatch);
    return text;
}
