/*
 * Keeps a table of the script contexts alive in the page's session and decides from it whether a
 * call is accepted or why it is refused. Track feeds the table and both Judge overloads read it,
 * so context events have to be tracked in stream order, ahead of the calls that follow them.
 * Publish and Trust set the session, target and origins to compare against from another thread;
 * m_mutex guards those three, but not m_contexts.
 */
#include "platform/browser/chromium/PageCallArrival.h"

#include "core/text/UrlText.h"

bool PageCallArrival::Track(const DevToolsMessage& message)
{
    const std::string& method = message.method;
    if (method != "Runtime.executionContextCreated" && method != "Runtime.executionContextDestroyed" &&
        method != "Runtime.executionContextsCleared")
        return false;
    std::string targetId;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // An event of another session still counts as handled but leaves the table alone, since
        // its context ids could equal ones held here.
        if (message.sessionId != m_sessionId)
            return true;
        targetId = m_targetId;
    }
    if (method == "Runtime.executionContextsCleared") {
        m_contexts.clear();
    } else if (method == "Runtime.executionContextDestroyed") {
        m_contexts.erase(message.params["executionContextId"].int_value());
    } else {
        const json11::Json& context = message.params["context"];
        const int id = context["id"].int_value();
        // An id already held is overwritten in place; only a new id arriving at 1024 entries costs
        // another one its place.
        if (m_contexts.size() >= kMaxContexts && !m_contexts.count(id))
            EvictContext(m_contexts, targetId);
        Context& entry = m_contexts[id];
        entry.frameId = context["auxData"]["frameId"].string_value();
        entry.origin = NormalizedOrigin(context["origin"].string_value());
        entry.callWorld = IsCallWorld(context);
    }
    return true;
}

PageCallRefusal PageCallArrival::Judge(const DevToolsMessage& message) const
{
    return Judge(message.sessionId, message.params["executionContextId"].int_value());
}

PageCallRefusal PageCallArrival::Judge(const std::string& sessionId, int contextId) const
{
    auto it = m_contexts.find(contextId);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (sessionId != m_sessionId)
        return PageCallRefusal::kOtherPage;
    if (it == m_contexts.end())
        return PageCallRefusal::kDocumentGone;
    if (!it->second.callWorld || it->second.frameId != m_targetId)
        return PageCallRefusal::kNotTopDocument;
    if (!m_trusted.count(it->second.origin))
        return PageCallRefusal::kUntrustedOrigin;
    return PageCallRefusal::kNone;
}

void PageCallArrival::Publish(const std::string& sessionId, const std::string& targetId)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sessionId = sessionId;
    m_targetId = targetId;
}

void PageCallArrival::Trust(const std::string& origin)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_trusted.insert(origin);
}

void PageCallArrival::Reset()
{
    m_contexts.clear();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sessionId.clear();
    m_targetId.clear();
}

bool PageCallArrival::IsMainFrame(const std::string& frameId) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Without the check for empty, an empty id would match the empty target that Reset leaves.
    return !frameId.empty() && frameId == m_targetId;
}
