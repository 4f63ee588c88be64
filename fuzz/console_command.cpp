// Debug console command lines as a client would send them (an upload's name
// and data included): no line may crash, hang, queue without bound or write
// outside the writable folder. The queued work runs too, against a view.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Console.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"

namespace {

class FuzzView : public engine2d::GLView {
public:
    void end() override {}
    bool isWindowReady() override { return true; }
    void swapBuffers() override {}
    void setIMEKeyboardState(bool) override {}
    void* getWin32Window() const override { return nullptr; }
};

// Inputs larger than this would not fit the socket's buffer in one write.
constexpr size_t kMaxInput = 16384;

struct Setup {
    Setup()
    {
        char pattern[] = "/tmp/qv_fuzz_console_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        root = made;
        // Uploads land under here, never in the user's data folder.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        director = engine2d::Director::getInstance();
        writable = engine2d::FileUtils::getInstance()->getWritablePath();
        if (writable.rfind(root, 0) != 0)
            std::abort();
        view = new FuzzView();
        view->setFrameSize(960, 640, false);
        view->setDesignResolutionSize(480, 320, engine2d::ResolutionPolicy::STRETCH);
        director->setGLView(view);
        console = new engine2d::Console(director);
    }
    std::string root;
    std::string writable;
    engine2d::Director* director = nullptr;
    FuzzView* view = nullptr;
    engine2d::Console* console = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size > kMaxInput)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    const int consoleEnd = fds[0];
    const int clientEnd = fds[1];
    // Answers the client does not read must not block the console.
    fcntl(consoleEnd, F_SETFL, fcntl(consoleEnd, F_GETFL) | O_NONBLOCK);
    // Whatever an upload reads past its line ends at the connection's end.
    shutdown(clientEnd, SHUT_WR);

    const std::string line(reinterpret_cast<const char*>(data), size);
    setup.console->runCommand(consoleEnd, line);
    // "exit" closes the console's end itself.
    const bool closed = fcntl(consoleEnd, F_GETFD) == -1 && errno == EBADF;

    const size_t queued = setup.director->getScheduler()->getQueuedOperationCount();
    // A line is one command: a swipe's moves are the most it may queue.
    if (queued > static_cast<size_t>(engine2d::Console::kMaxSwipeMoves) + 2)
        std::abort();
    setup.director->getScheduler()->runAllOperations();
    setup.console->runDirectorCommands();

    // Back to the starting state for the next input.
    setup.director->resume();
    if (setup.director->isInvalid())
        setup.director->startFrameLoop();
    setup.view->setDesignResolutionSize(480, 320, engine2d::ResolutionPolicy::STRETCH);
    setup.director->setGLView(setup.view);
    engine2d::GLView::releaseAllTouches();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(setup.writable, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    // Nothing may appear beside the writable folder.
    size_t beside = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(setup.root, ignored))
        ++beside;
    if (beside != 1)
        std::abort();

    if (!closed)
        close(consoleEnd);
    close(clientEnd);
    return 0;
}
