#pragma once
// Where a page's call arrives on Chromium (the pipe's reader thread,
// "BrowserPipe"): the script context that sent it is looked up in a mirror
// of the shell's contexts table, kept from the same events in the order the
// pipe brings them, so the verdict is the one the main thread would reach
// for the call at its place in the stream. A call from anything but the
// front end's top document is refused here, before it is read or counted in
// the page-call bound; the main thread keeps its own table (with the
// bindings' contexts) and judges again as the call runs.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/chromium/DevToolsMessage.h"

// The script world the page's calls come from: the page's side of the
// bridge (an isolated world in every frame, which the page's own scripts
// cannot reach) holds the client's bindings, and only the top document's
// passes calls on; a sub-frame's only counts its calls.
constexpr const char* kCallWorld = "quorvella_calls";
// Whether a context event's context is of that world.
inline bool IsCallWorld(const json11::Json& context) { return context["name"].string_value() == kCallWorld; }

// A full contexts table makes room by its lowest id that is not the main
// frame's own document's: a page that makes endless frames cannot push the
// front end's own context out (after which every call of its would be
// refused). Entries need `frameId` and `callWorld`.
template <typename Map>
void EvictContext(Map& contexts, const std::string& targetId)
{
    for (auto it = contexts.begin(); it != contexts.end(); ++it)
        if (!it->second.callWorld || it->second.frameId != targetId) {
            contexts.erase(it);
            return;
        }
    if (!contexts.empty())
        contexts.erase(contexts.begin());
}

class PageCallArrival {
public:
    // Contexts come and go with every frame; a page that makes endless
    // iframes does not grow the mirror without end (the main thread's
    // table keeps the same number).
    static constexpr size_t kMaxContexts = 1024;

    // Reader thread: keeps the mirror from a context event (created,
    // destroyed, cleared) of the page's session; true when the message was one.
    bool Track(const DevToolsMessage& message);
    // Reader thread: the verdict on a Runtime.bindingCalled event, from its
    // context id alone (nothing of the page's text is read).
    PageCallRefusal Judge(const DevToolsMessage& message) const;
    // The same from a call's envelope alone, before its text is parsed.
    PageCallRefusal Judge(const std::string& sessionId, int contextId) const;

    // Main thread: the page's session and target (its main frame's id), as
    // the client learns them; empty while there is none.
    void Publish(const std::string& sessionId, const std::string& targetId);
    // Reader thread: whether a frame is the page's main frame.
    bool IsMainFrame(const std::string& frameId) const;
    // Main thread: an origin the client navigated to (the front end's).
    void Trust(const std::string& origin);
    // Main thread, while no reader runs (the shell ended): forgets all.
    void Reset();

private:
    struct Context {
        std::string frameId;
        std::string origin;
        bool callWorld = false;
    };
    std::map<int, Context> m_contexts;  // reader thread

    mutable std::mutex m_mutex;
    std::string m_sessionId;           // guarded by m_mutex
    std::string m_targetId;            // guarded by m_mutex
    std::set<std::string> m_trusted;   // guarded by m_mutex
};
