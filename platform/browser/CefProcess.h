#pragma once
// The browser library's process-wide functions, in the order of a run. They
// forward to the installed backend (a sub-folder of platform/browser each),
// which the program installs before a run; with none installed they fail.
#include <functional>
#include <memory>
#include <string>

#include "platform/browser/CefHandlers.h"

class BrowserBackend;

void CefEnableHighDPISupport();
// 0 or more: this process was one of the library's sub-processes and has
// finished with that exit code; negative: this is the main process.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* sandboxInfo);
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* sandboxInfo);
bool CefCurrentlyOn(CefThreadId thread);
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
// Runs pending work; every UI callback is delivered inside it, on the calling
// (main) thread.
void CefDoMessageLoopWork();
void CefShutdown();

// Told, from any thread, when the browser has work for the main thread (a
// new frame of the page, a call from it), so a frame loop that waits between
// frames can run CefDoMessageLoopWork at once. Null: nobody is told. Called
// under a lock that CefSetMainThreadWake also takes, so once it returns the
// previous wake is never called again.
void CefSetMainThreadWake(std::function<void()> wake);
// For the backends: tells the wake, if any. Any thread.
void CefWakeMainThread();

// What the client makes of a page's call of a bound function, where the call
// arrives (the browser's UI thread or its pipe's reader), never on the main
// thread: it cuts the text to what the call can use, so the main thread and
// the calls waiting for it hold no more than that, whatever the page sent.
// Any thread, possibly two at once, no lock held: it must not touch the main
// thread's state. Null (the default) leaves texts as they are.
using PageCallShaper = std::function<void(const std::string& function, std::string& payload)>;
void CefSetPageCallShaper(PageCallShaper shaper);
// For the backends: shapes one call's text where it arrived. Any thread.
void CefShapePageCall(const std::string& function, std::string& payload);

// Installs the backend the functions above use; null puts the default back.
// Called on the main thread before a run, never during one.
void CefSetBackend(std::shared_ptr<BrowserBackend> backend);
std::shared_ptr<BrowserBackend> CefGetBackend();
