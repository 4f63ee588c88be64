#pragma once
// What a destination that ships log lines over the network needs beyond its
// transport: the history of session details, so each line carries the ids in
// force when it was written; the lines of batches that could not be
// delivered; JSON escaping of every accepted line; and its debug details.
//
// Threading: logging threads reach only AddLine. The owner's thread changes
// the session details; the writer thread reads them and the unsent list.
// name + "Parameters" guards the history (and a derived class's configuration),
// name + "UnsentLines" the unsent list; the two are never held together and
// nothing is called out while either is held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/net/CGLogThreadedDestination.h"

// One entry of the history: the ids in force from its time on.
struct SessionDetails {
    uint32_t time = 0;  // low 32 bits of the destination's clock, compared unsigned
    std::string userId;
    std::string gameId;
    std::string requestId;
    std::string sessionId;
};

class CGLogNetworkDestination : public CGLogThreadedDestination {
public:
    // The writer thread is named name + "Thread".
    CGLogNetworkDestination(const std::string& name, const std::string& deviceId, const std::string& clientRunId,
                            int minimumLevel, int immediateLevel, unsigned flushSize);
    ~CGLogNetworkDestination() override;

    // Each appends an entry stamped now that keeps the other ids of the last entry.
    void SetSessionDetails(const std::string& gameId, const std::string& requestId, const std::string& sessionId);
    void SetUserID(const std::string& userId);
    // Appends the entry; one older than the last entry is still appended, after a
    // level-6 line.
    void AddSessionDetails(const SessionDetails& entry);
    // The entry in force at the time: scanning from the first, the last entry
    // whose time is not later; the first entry when even that one is later.
    SessionDetails GetSessionDetailsAt(uint32_t time);

    // Escapes the line for a JSON string before buffering it.
    void AddLine(int level, const std::string& line) override;
    void AddDebugDetails() override;

    const std::string& DeviceId() const { return m_deviceId; }
    const std::string& ClientRunId() const { return m_clientRunId; }
    size_t UnsentLineCount();
    size_t SessionHistorySize();

    // Lines kept from failed batches; the oldest beyond it are dropped.
    static constexpr size_t kUnsentLimit = 1000;

protected:
    CCritSect& ParametersSection() { return m_parametersSection; }
    // Takes the whole unsent list out; it is left empty. Writer thread.
    std::vector<CGLogLineRecord> TakeUnsentLines();
    // Puts lines that could not be delivered back in front of the unsent list,
    // keeping the newest kUnsentLimit; returns how many older ones it dropped.
    // Writer thread.
    size_t KeepUnsentLines(std::vector<CGLogLineRecord> lines);
    // Drops the entries that no line stamped at or after the time can need.
    // The writer passes the oldest time of the lines it still has to send,
    // which keeps the history from growing for the destination's whole life.
    void PruneSessionHistory(uint32_t oldestLineTime);

private:
    size_t IndexInForceLocked(uint32_t time) const;

    std::string m_deviceId;
    std::string m_clientRunId;
    // The sections keep pointers to their names.
    std::string m_parametersName;
    std::string m_unsentName;
    CCritSect m_parametersSection;
    std::vector<SessionDetails> m_history;
    CCritSect m_unsentSection;
    std::vector<CGLogLineRecord> m_unsent;
};
