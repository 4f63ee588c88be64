/*
 * Turns short file names into full paths, and reads and writes files, zip entries and plists. A
 * relative name is first replaced through _filenameLookup, then tried in each search path and
 * resolution directory until a file exists, and the hit is kept in _fullPathCache. The lookup
 * table, both directory lists and the cache are changed under _fullPathCacheLock, and replacing
 * the table or the search paths also empties the cache. Reading by file name goes through
 * fullPathFor, while the writers and readZipEntry take the path they are given. Plists are written
 * by building a tinyxml2 tree and saving it.
 */
#include "engine/platform/FileUtils.h"

#include <sys/stat.h>
#include <unzip.h>

#include <tinyxml2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/CGLog.h"
#include "engine/platform/FileUtilsLinux.h"
#include "engine/platform/SAXParser.h"

namespace engine2d {

namespace {

FileUtils* s_sharedFileUtils = nullptr;
// Kept outside the instance, so the setting survives destroyInstance.
bool s_popupNotify = true;

bool endsWithSlash(const std::string& s)
{
    return !s.empty() && s.back() == '/';
}

// Declared ahead because containers and values build each other recursively.
tinyxml2::XMLElement* elementForValue(const Value& value, tinyxml2::XMLDocument& doc);

tinyxml2::XMLElement* elementForVector(const ValueVector& vector, tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLElement* array = doc.NewElement("array");
    for (const Value& v : vector) {
        // A value without a plist form is left out, so later elements move up: 1, none, 2 is
        // written as two elements.
        if (tinyxml2::XMLElement* child = elementForValue(v, doc))
            array->LinkEndChild(child);
    }
    return array;
}

// Keys and values are siblings under dict and are paired by position, so a key has to be linked
// directly before its value.
tinyxml2::XMLElement* elementForMap(const ValueMap& map, tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLElement* dict = doc.NewElement("dict");
    for (const auto& [key, v] : map) {
        tinyxml2::XMLElement* keyElement = doc.NewElement("key");
        keyElement->LinkEndChild(doc.NewText(key.c_str()));
        dict->LinkEndChild(keyElement);
        if (tinyxml2::XMLElement* child = elementForValue(v, doc))
            dict->LinkEndChild(child);
    }
    return dict;
}

tinyxml2::XMLElement* elementWithText(const char* name, const std::string& text, tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLElement* element = doc.NewElement(name);
    element->LinkEndChild(doc.NewText(text.c_str()));
    return element;
}

tinyxml2::XMLElement* elementForValue(const Value& value, tinyxml2::XMLDocument& doc)
{
    switch (value.getType()) {
    case Value::Type::INTEGER: return elementWithText("integer", value.asString(), doc);
    case Value::Type::FLOAT:
    case Value::Type::DOUBLE: return elementWithText("real", value.asString(), doc);
    // The value is the element's name rather than its text, giving an empty true or false element.
    case Value::Type::BOOLEAN: return doc.NewElement(value.asString().c_str());
    case Value::Type::STRING: return elementWithText("string", value.asString(), doc);
    case Value::Type::VECTOR: return elementForVector(value.asValueVector(), doc);
    case Value::Type::MAP: return elementForMap(value.asValueMap(), doc);
    default: return nullptr;  // none, byte, unsigned and int-key maps have no plist form
    }
}

// Build receives the document and returns the root value's element. It must create its nodes from
// that document, which owns them and frees them when this function returns.
template <typename Build>
bool writePlist(const std::string& path, Build build)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.LinkEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    // The document type line, written the way the XML library can: an empty
    // element whose name is the whole declaration.
    doc.LinkEndChild(doc.NewElement("!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\""));
    tinyxml2::XMLElement* plist = doc.NewElement("plist");
    plist->SetAttribute("version", "1.0");
    doc.LinkEndChild(plist);
    plist->LinkEndChild(build(doc));
    return doc.SaveFile(path.c_str(), false) == tinyxml2::XML_SUCCESS;
}

}  // namespace

// Returns null if init fails, and the next call tries again. Creation takes no lock; the texture
// cache calls this on the main thread before it starts its loader thread, which uses the instance
// too.
FileUtils* FileUtils::getInstance()
{
    if (s_sharedFileUtils == nullptr) {
        s_sharedFileUtils = new FileUtilsLinux();
        if (!s_sharedFileUtils->init()) {
            delete s_sharedFileUtils;
            s_sharedFileUtils = nullptr;
        }
    }
    return s_sharedFileUtils;
}

// Pointers obtained earlier become invalid. The next getInstance builds a new object, so search
// paths, resolution order and name lookup must be set again.
void FileUtils::destroyInstance()
{
    delete s_sharedFileUtils;
    s_sharedFileUtils = nullptr;
}

FileUtils::~FileUtils() = default;

bool FileUtils::init()
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    // The root is copied here, so it must have its value before this runs.
    _searchPaths.push_back(_defaultResourceRoot);
    // The empty entry stands for the search path itself, without a resolution subdirectory.
    _resolutionDirectories.push_back("");
    return true;
}

// Needed after files were moved or deleted, because fullPathFor returns a cached path without
// checking that the file still exists.
void FileUtils::clearPathCache()
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    _fullPathCache.clear();
}

// Returns a copy, sorted by name, that later lookups do not change.
std::map<std::string, std::string> FileUtils::getFullPathCache() const
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    return std::map<std::string, std::string>(_fullPathCache.begin(), _fullPathCache.end());
}

// The status is dropped: a missing file and an empty one both give an empty string, and a read
// that stops early gives the part that was read.
std::string FileUtils::readString(const std::string& filename)
{
    std::string text;
    ResizableBufferAdapter<std::string> adapter(&text);
    readContents(filename, adapter);
    return text;
}

Data FileUtils::readData(const std::string& filename)
{
    Data data;
    ResizableBufferAdapter<Data> adapter(&data);
    readContents(filename, adapter);
    return data;
}

// On a short read the buffer is cut to the bytes that arrived and ReadFailed is returned, so a
// caller that ignores the status still sees no unread bytes. The buffer is left untouched if the
// file cannot be found or opened.
FileUtils::Status FileUtils::readContents(const std::string& filename, ResizableBuffer& buffer)
{
    if (filename.empty())
        return Status::NotExists;
    const std::string fullPath = fullPathFor(filename);
    if (fullPath.empty())
        return Status::NotExists;
    // An absolute path comes back from fullPathFor unchecked, so a missing file may only show up
    // here.
    FILE* file = std::fopen(toFopenPath(fullPath).c_str(), "rb");
    if (file == nullptr)
        return Status::OpenFailed;
    struct stat info{};
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) {
        std::fclose(file);
        return Status::ReadFailed;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    buffer.resize(size);
    if (size > 0 && (buffer.buffer() == nullptr || buffer.size() < size)) {
        // The container could not grow: never read past what it holds.
        std::fclose(file);
        return Status::ReadFailed;
    }
    const size_t read = size > 0 ? std::fread(buffer.buffer(), 1, size, file) : 0;
    std::fclose(file);
    if (read < size) {
        buffer.resize(read);
        return Status::ReadFailed;
    }
    return Status::OK;
}

// Unlike readData this checks the status, so a partial read gives null and a size of zero. On
// success the buffer passes to the caller.
unsigned char* FileUtils::readBytes(const std::string& filename, ptrdiff_t* size)
{
    Data data;
    ResizableBufferAdapter<Data> adapter(&data);
    if (readContents(filename, adapter) != Status::OK) {
        *size = 0;
        return nullptr;
    }
    return data.takeBuffer(size);
}

// Returns a malloc block that the caller must free, or null with a size of zero. The archive path
// is not resolved through the search paths.
unsigned char* FileUtils::readZipEntry(const std::string& archivePath, const std::string& entryName,
                                       ptrdiff_t* size)
{
    *size = 0;
    if (archivePath.empty())
        return nullptr;
    unzFile archive = unzOpen(toFopenPath(archivePath).c_str());
    if (archive == nullptr)
        return nullptr;
    constexpr int kCaseSensitive = 1;
    char name[260];
    unz_file_info info{};
    // The order matters: the entry must be located before its info can be read or its data opened.
    if (unzLocateFile(archive, entryName.c_str(), kCaseSensitive) != UNZ_OK ||
        unzGetCurrentFileInfo(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(archive) != UNZ_OK) {
        unzClose(archive);
        return nullptr;
    }
    // The entry's size comes from the archive; zip64 sizes past the cap are refused.
    constexpr uLong kMaxEntrySize = 0x7FFFFFFF;
    unsigned char* block = nullptr;
    // An empty entry still gets one byte, so it returns a real block with size zero and can be
    // told from a failure. The cap also keeps the size within the int that unzReadCurrentFile
    // returns.
    if (info.uncompressed_size <= kMaxEntrySize)
        block = static_cast<unsigned char*>(std::malloc(info.uncompressed_size > 0 ? info.uncompressed_size : 1));
    if (block != nullptr) {
        const int read = unzReadCurrentFile(archive, block, static_cast<unsigned>(info.uncompressed_size));
        // Error codes from the read are negative and never equal the size, so they take the
        // failure branch too.
        if (read == static_cast<int>(info.uncompressed_size)) {
            *size = static_cast<ptrdiff_t>(info.uncompressed_size);
        } else {
            // A damaged entry must not come back as success with unread bytes.
            std::free(block);
            block = nullptr;
        }
    }
    unzCloseCurrentFile(archive);
    unzClose(archive);
    return block;
}

// Absolute names are returned as they are, whether or not the file exists. For other names an
// empty result means not found. Misses are not cached, so a file created later is found, but each
// failed lookup probes all directories again.
std::string FileUtils::fullPathFor(const std::string& filename)
{
    if (filename.empty())
        return "";
    if (isAbsolutePath(filename))
        return filename;
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    {
        std::lock_guard<std::mutex> hold(_fullPathCacheLock);
        auto cached = _fullPathCache.find(filename);
        if (cached != _fullPathCache.end())
            return cached->second;
        // Copied so that the probes below can run unlocked while another thread replaces the
        // lists.
        searchPaths = _searchPaths;
        resolutions = _resolutionDirectories;
    }
    // Must stay outside the locked block, because lookupFilename takes the same non-recursive
    // mutex.
    const std::string lookedUp = lookupFilename(filename);
    // The probes run without the lock: they ask the file system.
    for (const std::string& searchPath : searchPaths) {
        // Resolutions vary fastest. With search paths A/ and B/ and resolutions hd/ and empty, the
        // order is A/hd/, A/, B/hd/, B/, and the first hit wins.
        for (const std::string& resolution : resolutions) {
            std::string candidate = pathForFilename(lookedUp, resolution, searchPath);
            if (!candidate.empty()) {
                std::lock_guard<std::mutex> hold(_fullPathCacheLock);
                // Stored under the name asked for, not the replaced one, so a hit skips the lookup
                // table as well.
                _fullPathCache[filename] = candidate;
                return candidate;
            }
        }
    }
    return "";
}

// The resolution directory goes between the name's own directory and the file: ui/a.png with hd/
// and /res/ is tried as /res/ui/hd/a.png.
std::string FileUtils::pathForFilename(const std::string& filename, const std::string& resolutionDirectory,
                                       const std::string& searchPath)
{
    std::string file = filename;
    std::string directory;
    const size_t slash = filename.find_last_of('/');
    if (slash != std::string::npos) {
        directory = filename.substr(0, slash + 1);
        file = filename.substr(slash + 1);
    }
    return fullPathInDirectory(searchPath + directory + resolutionDirectory, file);
}

// Returns an empty string when no file exists there, which fullPathFor takes as a sign to go on.
std::string FileUtils::fullPathInDirectory(const std::string& directory, const std::string& filename)
{
    std::string path = directory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += filename;
    return fileExistsAt(path) ? path : "";
}

// Relative entries are placed under the default root and the root itself is appended unless
// listed. With root /app/res/, the entries img and /data become /app/res/img/, /data/ and
// /app/res/.
void FileUtils::setSearchPaths(const std::vector<std::string>& paths)
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    // The caller may pass the list returned by getOriginalSearchPaths, which needs no copy onto
    // itself.
    if (&paths != &_originalSearchPaths)
        _originalSearchPaths = paths;
    _fullPathCache.clear();
    _searchPaths.clear();
    bool rootGiven = false;
    for (const std::string& p : _originalSearchPaths) {
        std::string resolved = isAbsolutePath(p) ? p : _defaultResourceRoot + p;
        if (!p.empty() && p.back() != '/')
            resolved += '/';
        // Compared with the entry as given, so only the exact spelling of the root counts.
        if (p == _defaultResourceRoot)
            rootGiven = true;
        _searchPaths.push_back(std::move(resolved));
    }
    if (!rootGiven)
        _searchPaths.push_back(_defaultResourceRoot);
}

const std::vector<std::string>& FileUtils::getSearchPaths() const
{
    return _searchPaths;
}

const std::vector<std::string>& FileUtils::getOriginalSearchPaths() const
{
    return _originalSearchPaths;
}

void FileUtils::setResolutionOrder(const std::vector<std::string>& order)
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    // This also covers a caller passing the result of getResolutionOrder, whose argument would
    // otherwise be emptied by the clear below.
    if (order == _resolutionDirectories)
        return;
    _fullPathCache.clear();
    _resolutionDirectories.clear();
    bool emptyGiven = false;
    for (const std::string& entry : order) {
        std::string directory = entry;
        if (directory.empty())
            emptyGiven = true;
        else if (!endsWithSlash(directory))
            directory += '/';
        _resolutionDirectories.push_back(std::move(directory));
    }
    // Without an empty entry, files lying directly in a search path would no longer be found.
    if (!emptyGiven)
        _resolutionDirectories.push_back("");
}

void FileUtils::addResolutionOrder(const std::string& directory, bool front)
{
    std::string entry = directory;
    // An empty entry stays empty, since it means no subdirectory.
    if (!entry.empty() && !endsWithSlash(entry))
        entry += '/';
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    if (front)
        _resolutionDirectories.insert(_resolutionDirectories.begin(), std::move(entry));
    else
        _resolutionDirectories.push_back(std::move(entry));
}

const std::vector<std::string>& FileUtils::getResolutionOrder() const
{
    return _resolutionDirectories;
}

std::string FileUtils::getWritablePath() const
{
    return getNativeWritablePath();
}

void FileUtils::setPopupNotify(bool notify)
{
    s_popupNotify = notify;
}

bool FileUtils::isPopupNotify() const
{
    return s_popupNotify;
}

// A single replacement step: the result is not looked up again, and a name without an entry comes
// back unchanged. Takes the cache lock, so it must not be called with that lock held.
std::string FileUtils::lookupFilename(const std::string& filename)
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    auto found = _filenameLookup.find(filename);
    return found != _filenameLookup.end() ? found->second.asString() : filename;
}

void FileUtils::setFilenameLookup(const ValueMap& lookup)
{
    std::lock_guard<std::mutex> hold(_fullPathCacheLock);
    // Cached paths were found through the old table and could name the wrong file under the new
    // one.
    _fullPathCache.clear();
    _filenameLookup = lookup;
}

// An unreadable file, an empty dictionary or a wrong version leaves the current lookup in place. A
// valid file without a filenames entry replaces it with an empty one.
void FileUtils::loadFilenameLookupFile(const std::string& filename)
{
    const std::string fullPath = fullPathFor(filename);
    if (fullPath.empty())
        return;
    ValueMap dict = readValueMap(fullPath);
    if (dict.empty())
        return;
    auto metadata = dict.find("metadata");
    const ValueMap& meta = metadata != dict.end() ? metadata->second.asValueMap() : ValueMapNull;
    auto version = meta.find("version");
    // A missing version counts as 0 and is rejected like any version other than 1.
    if ((version != meta.end() ? version->second.asInt() : 0) != 1)
        return;
    auto filenames = dict.find("filenames");
    setFilenameLookup(filenames != dict.end() ? filenames->second.asValueMap() : ValueMapNull);
}

// Places the name beside relativeFile: a.png relative to ui/menu.plist gives ui/a.png. The file is
// not checked for existence.
std::string FileUtils::fullPathRelativeTo(const std::string& filename, const std::string& relativeFile)
{
    const size_t slash = relativeFile.find_last_of('/');
    const std::string directory = slash != std::string::npos ? relativeFile.substr(0, slash + 1) : "";
    return directory + lookupFilename(filename);
}

// Absolute paths are tested here because fullPathFor would return them unchecked. A relative hit
// is cached on the way.
bool FileUtils::fileExists(const std::string& filename)
{
    if (isAbsolutePath(filename))
        return fileExistsAt(filename);
    return !fullPathFor(filename).empty();
}

std::string FileUtils::getFileExtension(const std::string& path) const
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return "";
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool FileUtils::isAbsolutePath(const std::string& path) const
{
    return !path.empty() && path[0] == '/';
}

bool FileUtils::directoryExists(const std::string& path)
{
    if (isAbsolutePath(path))
        return directoryExistsAt(path);
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    {
        std::lock_guard<std::mutex> hold(_fullPathCacheLock);
        auto cached = _fullPathCache.find(path);
        if (cached != _fullPathCache.end()) {
            const std::string cachedPath = cached->second;
            // Unlike fullPathFor, this tests the cached path again. The mutex is still held, so
            // directoryExistsAt must not take it.
            return directoryExistsAt(cachedPath);
        }
        searchPaths = _searchPaths;
        resolutions = _resolutionDirectories;
    }
    for (const std::string& searchPath : searchPaths) {
        for (const std::string& resolution : resolutions) {
            // With an absolute search path, fullPathFor returns the joined path unchanged and the
            // test is left to directoryExistsAt. The lock must be free here, as fullPathFor may
            // take it.
            const std::string candidate = fullPathFor(searchPath + path + resolution);
            if (directoryExistsAt(candidate)) {
                std::lock_guard<std::mutex> hold(_fullPathCacheLock);
                // Directories share the cache with files, so fullPathFor will now return this path
                // for the same name.
                _fullPathCache[path] = candidate;
                return true;
            }
        }
    }
    return false;
}

bool FileUtils::directoryExistsAt(const std::string&) const
{
    return false;
}

bool FileUtils::createDirectory(const std::string&)
{
    return false;
}

bool FileUtils::removeDirectory(const std::string&)
{
    return false;
}

bool FileUtils::removeFile(const std::string&)
{
    return false;
}

bool FileUtils::renameFile(const std::string&, const std::string&)
{
    return false;
}

bool FileUtils::renameInDirectory(const std::string&, const std::string&, const std::string&)
{
    return false;
}

long long FileUtils::getFileSize(const std::string&)
{
    return 0;
}

std::vector<std::string> FileUtils::listFiles(const std::string&)
{
    return {};
}

void FileUtils::listFilesRecursively(const std::string&, std::vector<std::string>*)
{
}

bool FileUtils::writeData(const Data& data, const std::string& path)
{
    // Opening truncates the file, so its old contents are gone even if the write then fails.
    FILE* file = std::fopen(toFopenPath(path).c_str(), "wb");
    if (file == nullptr)
        return false;
    // A full disk or a lost device leaves a short file behind: the caller is
    // told, rather than believing its data kept. Buffered bytes fail at close.
    const size_t size = static_cast<size_t>(data.getSize());
    // Empty data skips the write and still leaves an empty file, which counts as success.
    const bool written = size == 0 || std::fwrite(data.getBytes(), 1, size, file) == size;
    // Closed before the results are tested, so the handle is released after a failed write too.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        CGLog(CGLOG_ERROR, "FileUtils: could not write all %zu bytes of %s", size, path.c_str());
        return false;
    }
    return true;
}

bool FileUtils::writeString(const std::string& text, const std::string& path)
{
    Data data;
    // The cast only satisfies fastSet's parameter type; writeData reads the bytes and does not
    // change them.
    data.fastSet(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                 static_cast<ptrdiff_t>(text.size()));
    // The result is kept rather than returned at once, so the buffer is taken back after a failed
    // write as well.
    const bool ok = writeData(data, path);
    data.takeBuffer();  // the bytes belong to the string
    return ok;
}

bool FileUtils::writeDictionary(const ValueMap& dict, const std::string& path)
{
    return writeValueMap(dict, path);
}

bool FileUtils::writeValueMap(const ValueMap& dict, const std::string& path)
{
    return writePlist(toFopenPath(path), [&](tinyxml2::XMLDocument& doc) { return elementForMap(dict, doc); });
}

bool FileUtils::writeValueVector(const ValueVector& vector, const std::string& path)
{
    return writePlist(toFopenPath(path), [&](tinyxml2::XMLDocument& doc) { return elementForVector(vector, doc); });
}

// The fopen, unzOpen and plist save calls here pass their paths through this function, which makes
// it the one place to adapt path spelling.
std::string FileUtils::toFopenPath(const std::string& path) const
{
    return path;
}

// A name that cannot be resolved reaches the parser as an empty path. Each call uses its own
// DictMaker, so no parser state carries over.
ValueMap FileUtils::readValueMap(const std::string& filename)
{
    DictMaker maker;
    return maker.parseDictionaryFile(fullPathFor(filename));
}

ValueMap FileUtils::parseValueMap(const char* bytes, size_t length)
{
    DictMaker maker;
    return maker.parseDictionaryData(bytes, length);
}

ValueVector FileUtils::readValueVector(const std::string& filename)
{
    DictMaker maker;
    return maker.parseArrayFile(fullPathFor(filename));
}

}  // namespace engine2d
