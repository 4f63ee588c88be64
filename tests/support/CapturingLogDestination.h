#pragma once
// A log destination for tests: registers itself on construction, records every
// line it accepts (at or above its minimum level) and unregisters on
// destruction. Thread-safe: any thread may log into it while the test reads.
//
//   CapturingLogDestination log;             // minimum level 0: sees every line
//   ...
//   EXPECT_TRUE(log.Contains("Requested thread terminate"));
//
// Registering lowers the global gate to the minimum level for as long as the
// object lives, so lines below it are formatted again.
//
// A test that counts lines counts its own: any thread of the process may log
// meanwhile (a scene's metrics thread, a browser's GTK thread, a thread an
// earlier test left ending), so a capture made with Scope::ThisThread keeps
// only the lines logged on the thread that made it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"

class CapturingLogDestination final : public CGLogDestination {
public:
    enum class Scope { Process, ThisThread };

    explicit CapturingLogDestination(int minimumLevel = CGLOG_NONE, Scope scope = Scope::Process)
        : CGLogDestination(minimumLevel, minimumLevel, 1),
          m_onlyThread(scope == Scope::ThisThread ? std::this_thread::get_id() : std::thread::id())
    {
        CGLogAddDestination(this);
    }

    ~CapturingLogDestination() override
    {
        // Before the members go: no logging thread may reach them afterwards.
        CGLogRemoveDestination(this);
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> lines;
        lines.reserve(m_records.size());
        for (const CGLogLineRecord& record : m_records)
            lines.push_back(record.text);
        return lines;
    }

    // Lines with their levels and time stamps.
    std::vector<CGLogLineRecord> Records()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }

    bool Contains(const std::string& fragment)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return ContainsLocked(fragment);
    }

    // Waits (bounded) for a line containing the fragment, for lines logged on
    // other threads.
    bool WaitFor(const std::string& fragment, uint32_t timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return ContainsLocked(fragment); });
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }

    // The text of a line after its prefix (empty when the text was empty).
    static std::string TextOf(const std::string& line)
    {
        static const std::string kTag = " : CGLog :";
        const size_t at = line.find(kTag);
        if (at == std::string::npos)
            return line;
        const size_t start = at + kTag.size() + 1;  // the blank after the tag
        return start >= line.size() ? std::string() : line.substr(start);
    }

    // Lines holding the fragment.
    size_t Count(const std::string& fragment)
    {
        size_t count = 0;
        for (const std::string& line : Lines())
            count += line.find(fragment) != std::string::npos ? 1 : 0;
        return count;
    }

    // Texts of all lines, without prefixes.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts = Lines();
        for (std::string& text : texts)
            text = TextOf(text);
        return texts;
    }

    // Records straight away rather than through the buffer: two threads that
    // flush at once may hand their batches over out of order, and tests rely on
    // each thread's lines keeping their order.
    void AddLine(int level, const std::string& line) override
    {
        // A line reaches every destination on the thread that logs it.
        const bool otherThread = m_onlyThread != std::thread::id() && m_onlyThread != std::this_thread::get_id();
        if (level < GetMinimumLevel() || otherThread)
            return;
        const auto time = static_cast<uint32_t>(TimeProvider().GetTimeMs());
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_records.push_back(CGLogLineRecord{line, time, level});
        }
        m_added.notify_all();
    }

    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (CGLogLineRecord& record : batch)
                m_records.push_back(std::move(record));
        }
        batch.clear();
        m_added.notify_all();
    }

    void AddDebugDetails() override {}

private:
    bool ContainsLocked(const std::string& fragment) const
    {
        for (const CGLogLineRecord& record : m_records)
            if (record.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    const std::thread::id m_onlyThread;  // none: every thread's lines
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<CGLogLineRecord> m_records;
};
