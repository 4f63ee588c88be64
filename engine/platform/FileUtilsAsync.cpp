// The asynchronous file operations: each copies its arguments into a task
// that runs the synchronous operation on a worker and binds the caller's
// callback to the result for the main thread.
#include "engine/platform/FileUtils.h"

#include <memory>
#include <utility>

namespace engine2d {

namespace {

// Main thread only: installed at start-up, read when an operation starts.
FileUtils::AsyncExecutor g_executor;

// Wraps operation and callback into a two-stage task: calling it runs the operation and yields a
// second function, and calling that one delivers the result. Callers name Result explicitly, since
// a lambda argument does not let the compiler deduce it through std::function.
template <typename Result>
void runAsync(std::function<Result()> operation, std::function<void(Result)> callback)
{
    FileUtils::AsyncWork work = [operation = std::move(operation), callback = std::move(callback)]() {
        // The result is moved into the main-thread part, never shared with the worker.
        auto result = std::make_shared<Result>(operation());
        // std::function needs a copyable target, and the shared pointer keeps this one copyable
        // while its copies refer to one Result. The callback receives that Result by move, so the
        // returned function is good for a single call; a second would pass on a moved-from value.
        // An empty callback just drops the result.
        return std::function<void()>([callback, result] {
            if (callback)
                callback(std::move(*result));
        });
    };
    if (g_executor) {
        g_executor(std::move(work));
        return;
    }
    // The first pair of parentheses runs the operation, the second calls the function it returned,
    // which holds the callback.
    work()();
}

} // namespace

// An empty executor puts later operations back on the immediate path; tasks already handed over
// are unaffected.
void FileUtils::setAsyncExecutor(AsyncExecutor executor) { g_executor = std::move(executor); }

void FileUtils::readStringAsync(const std::string& filename, std::function<void(std::string)> callback)
{
    // Resolved here, the name follows the search paths in force at the call, not those set while
    // the task waits.
    const std::string path = fullPathFor(filename);
    // The task asks for the instance when it runs instead of capturing this, so it holds no
    // pointer to an object that may have been replaced by then.
    runAsync<std::string>([path] { return FileUtils::getInstance()->readString(path); }, std::move(callback));
}

void FileUtils::readDataAsync(const std::string& filename, std::function<void(Data)> callback)
{
    const std::string path = fullPathFor(filename);
    runAsync<Data>([path] { return FileUtils::getInstance()->readData(path); }, std::move(callback));
}

void FileUtils::fileExistsAsync(const std::string& filename, std::function<void(bool)> callback)
{
    const std::string path = fullPathFor(filename);
    runAsync<bool>([path] { return FileUtils::getInstance()->fileExists(path); }, std::move(callback));
}

void FileUtils::removeFileAsync(const std::string& path, std::function<void(bool)> callback)
{
    const std::string full = fullPathFor(path);
    runAsync<bool>([full] { return FileUtils::getInstance()->removeFile(full); }, std::move(callback));
}

void FileUtils::getFileSizeAsync(const std::string& path, std::function<void(long long)> callback)
{
    const std::string full = fullPathFor(path);
    runAsync<long long>([full] { return FileUtils::getInstance()->getFileSize(full); }, std::move(callback));
}

void FileUtils::directoryExistsAsync(const std::string& path, std::function<void(bool)> callback)
{
    // path is captured by value: the caller's string may be gone before a queued task runs.
    runAsync<bool>([path] { return FileUtils::getInstance()->directoryExists(path); }, std::move(callback));
}

void FileUtils::createDirectoryAsync(const std::string& path, std::function<void(bool)> callback)
{
    runAsync<bool>([path] { return FileUtils::getInstance()->createDirectory(path); }, std::move(callback));
}

void FileUtils::removeDirectoryAsync(const std::string& path, std::function<void(bool)> callback)
{
    runAsync<bool>([path] { return FileUtils::getInstance()->removeDirectory(path); }, std::move(callback));
}

void FileUtils::renameFileAsync(const std::string& oldPath, const std::string& newPath,
                                std::function<void(bool)> callback)
{
    runAsync<bool>([oldPath, newPath] { return FileUtils::getInstance()->renameFile(oldPath, newPath); },
                   std::move(callback));
}

void FileUtils::renameInDirectoryAsync(const std::string& directory, const std::string& oldName,
                                       const std::string& newName, std::function<void(bool)> callback)
{
    runAsync<bool>(
        [directory, oldName, newName] {
            return FileUtils::getInstance()->renameInDirectory(directory, oldName, newName);
        },
        std::move(callback));
}

void FileUtils::writeStringAsync(std::string text, const std::string& path, std::function<void(bool)> callback)
{
    runAsync<bool>([text = std::move(text), path] { return FileUtils::getInstance()->writeString(text, path); },
                   std::move(callback));
}

void FileUtils::writeDataAsync(Data data, const std::string& path, std::function<void(bool)> callback)
{
    // Held through a shared pointer, so copying the task copies a pointer and not the bytes; the
    // data lives until the last copy of the task is gone.
    auto held = std::make_shared<Data>(std::move(data));
    runAsync<bool>([held, path] { return FileUtils::getInstance()->writeData(*held, path); }, std::move(callback));
}

void FileUtils::writeValueMapAsync(ValueMap dict, const std::string& path, std::function<void(bool)> callback)
{
    auto held = std::make_shared<ValueMap>(std::move(dict));
    runAsync<bool>([held, path] { return FileUtils::getInstance()->writeValueMap(*held, path); },
                   std::move(callback));
}

void FileUtils::writeValueVectorAsync(ValueVector vector, const std::string& path, std::function<void(bool)> callback)
{
    auto held = std::make_shared<ValueVector>(std::move(vector));
    runAsync<bool>([held, path] { return FileUtils::getInstance()->writeValueVector(*held, path); },
                   std::move(callback));
}

} // namespace engine2d
