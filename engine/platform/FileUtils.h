#pragma once
// The engine's single gateway to files: search paths, resolution directories,
// a file-name lookup table, a cache of resolved full paths, whole-file reads
// and writes, property lists. Paths are UTF-8 with "/" as the separator; a
// directory path built here ends with "/".
//
// Threads: the main thread owns the object. The task pool's worker and the
// texture loader also call it; the full-path cache and the lists are guarded
// by one lock, which is never held across a file-system call.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Data.h"
#include "engine/base/ResizableBuffer.h"
#include "engine/base/Value.h"

namespace engine2d {

class FileUtils {
public:
    // Status of readContents.
    enum class Status {
        OK = 0,
        NotExists = 1,
        OpenFailed = 2,
        ReadFailed = 3,
        TooLarge = 5,
    };

    static FileUtils* getInstance();
    static void destroyInstance();

    virtual ~FileUtils();

    virtual void clearPathCache();
    // A copy of the full-path cache (file name -> full path), in name order.
    std::map<std::string, std::string> getFullPathCache() const;
    virtual std::string readString(const std::string& filename);
    virtual Data readData(const std::string& filename);
    virtual Status readContents(const std::string& filename, ResizableBuffer& buffer);
    // A malloc'ed block that the caller frees, or null (size 0).
    virtual unsigned char* readBytes(const std::string& filename, ptrdiff_t* size);
    virtual unsigned char* readZipEntry(const std::string& archivePath, const std::string& entryName,
                                        ptrdiff_t* size);
    virtual std::string fullPathFor(const std::string& filename);
    virtual void loadFilenameLookupFile(const std::string& filename);
    virtual void setFilenameLookup(const ValueMap& lookup);
    virtual std::string fullPathRelativeTo(const std::string& filename, const std::string& relativeFile);
    virtual void setResolutionOrder(const std::vector<std::string>& order);
    virtual void addResolutionOrder(const std::string& directory, bool front = false);
    virtual const std::vector<std::string>& getResolutionOrder() const;
    virtual void setSearchPaths(const std::vector<std::string>& paths);
    virtual const std::vector<std::string>& getSearchPaths() const;
    virtual const std::vector<std::string>& getOriginalSearchPaths() const;
    virtual std::string getNativeWritablePath() const = 0;
    virtual std::string getWritablePath() const;
    virtual void setPopupNotify(bool notify);
    virtual bool isPopupNotify() const;

    virtual ValueMap readValueMap(const std::string& filename);
    virtual ValueMap parseValueMap(const char* bytes, size_t length);
    virtual bool writeDictionary(const ValueMap& dict, const std::string& path);
    virtual bool writeString(const std::string& text, const std::string& path);
    // False when the file cannot be opened or not all of the data reaches it
    // (a short write or a failed close, such as a full disk).
    virtual bool writeData(const Data& data, const std::string& path);
    virtual bool writeValueMap(const ValueMap& dict, const std::string& path);
    virtual bool writeValueVector(const ValueVector& vector, const std::string& path);
    virtual std::string toFopenPath(const std::string& path) const;
    virtual ValueVector readValueVector(const std::string& filename);

    virtual bool fileExists(const std::string& filename);
    virtual std::string getFileExtension(const std::string& path) const;
    virtual bool isAbsolutePath(const std::string& path) const;
    virtual bool directoryExists(const std::string& path);
    virtual bool createDirectory(const std::string& path);
    virtual bool removeDirectory(const std::string& path);
    virtual bool removeFile(const std::string& path);
    virtual bool renameFile(const std::string& oldPath, const std::string& newPath);
    virtual bool renameInDirectory(const std::string& directory, const std::string& oldName,
                                   const std::string& newName);
    virtual long long getFileSize(const std::string& path);
    virtual std::vector<std::string> listFiles(const std::string& directory);
    virtual void listFilesRecursively(const std::string& directory, std::vector<std::string>* files);
    virtual std::string lookupFilename(const std::string& filename);

    // Asynchronous forms of fourteen operations. The named operation runs on
    // the task pool's first worker and the callback later on the main thread,
    // among the Director's queued operations. Reading, existence, removal and
    // size resolve the name on the caller's thread first; the others take the
    // path as given. Until an executor is installed (the image layer does so
    // when the Director hands over its scheduler) the operation runs at once
    // and the callback is called before returning.
    using AsyncWork = std::function<std::function<void()>()>; // runs on a worker, returns the main-thread part
    using AsyncExecutor = std::function<void(AsyncWork work)>;
    static void setAsyncExecutor(AsyncExecutor executor);
    virtual void readStringAsync(const std::string& filename, std::function<void(std::string)> callback);
    virtual void readDataAsync(const std::string& filename, std::function<void(Data)> callback);
    virtual void fileExistsAsync(const std::string& filename, std::function<void(bool)> callback);
    virtual void removeFileAsync(const std::string& path, std::function<void(bool)> callback);
    virtual void getFileSizeAsync(const std::string& path, std::function<void(long long)> callback);
    virtual void directoryExistsAsync(const std::string& path, std::function<void(bool)> callback);
    virtual void createDirectoryAsync(const std::string& path, std::function<void(bool)> callback);
    virtual void removeDirectoryAsync(const std::string& path, std::function<void(bool)> callback);
    virtual void renameFileAsync(const std::string& oldPath, const std::string& newPath,
                                 std::function<void(bool)> callback);
    virtual void renameInDirectoryAsync(const std::string& directory, const std::string& oldName,
                                        const std::string& newName, std::function<void(bool)> callback);
    virtual void writeStringAsync(std::string text, const std::string& path, std::function<void(bool)> callback);
    virtual void writeDataAsync(Data data, const std::string& path, std::function<void(bool)> callback);
    virtual void writeValueMapAsync(ValueMap dict, const std::string& path, std::function<void(bool)> callback);
    virtual void writeValueVectorAsync(ValueVector vector, const std::string& path,
                                       std::function<void(bool)> callback);

    virtual bool init();
    virtual bool fileExistsAt(const std::string& path) const = 0;
    virtual bool directoryExistsAt(const std::string& path) const;
    virtual std::string pathForFilename(const std::string& filename, const std::string& resolutionDirectory,
                                        const std::string& searchPath);
    virtual std::string fullPathInDirectory(const std::string& directory, const std::string& filename);

protected:
    FileUtils() = default;

    ValueMap _filenameLookup;
    std::vector<std::string> _resolutionDirectories;
    std::vector<std::string> _searchPaths;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResourceRoot;
    std::unordered_map<std::string, std::string> _fullPathCache;
    // Guards the five fields above against the task pool's worker.
    mutable std::mutex _fullPathCacheLock;
};

// Over a byte string: resize sets the length (new bytes are 0, surplus is cut).
template <>
class ResizableBufferAdapter<std::string> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(std::string* text) : _text(text) {}
    void resize(size_t size) override { _text->resize(size); }
    void* buffer() const override { return _text->empty() ? nullptr : &(*_text)[0]; }
    size_t size() const override { return _text->size(); }

private:
    std::string* _text;
};

}  // namespace engine2d
