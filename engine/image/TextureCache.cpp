/*
 * Turns image files and decoded images into textures and keeps one reference to each in _textures,
 * keyed by resolved path or by the caller's own key. The synchronous route decodes, makes the
 * texture and stores it in one call. The asynchronous route splits that work: addImageAsync
 * records a request and hands a raw pointer to the loader thread, the loader decodes and passes
 * the pointer back through _resultQueue, and completeAsyncLoads makes the texture and calls back.
 * Both file routes share makeTexture, and _pendingCount decides when the completion step is
 * scheduled and unscheduled.
 */
#include "engine/image/TextureCache.h"

#include "core/log/CGLog.h"
#include "engine/base/Scheduler.h"
#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/NinePatchImageParser.h"
#include "engine/platform/FileUtils.h"

#include <cstdio>

namespace engine2d {

const char* const TextureCache::kEtc1AlphaSuffix = "@alpha";

// The request holds the creation references of its images. Either may be null, for instance when
// the loader never reached the request.
TextureCache::AsyncLoadRequest::~AsyncLoadRequest()
{
    if (image)
        image->release();
    if (alphaImage)
        alphaImage->release();
}

TextureCache::TextureCache() = default;

TextureCache::~TextureCache()
{
    // The loader must be joined before _requestList is cleared, because it writes through raw
    // pointers to requests that list owns.
    stopLoaderThread();
    // A completion step left scheduled would call into a destroyed cache.
    if (_scheduler)
        _scheduler->unscheduleTimer(static_cast<SEL_SCHEDULE>(&TextureCache::completeAsyncLoads), this);
    _loaderQueue.clear();
    _resultQueue.clear();
    _requestList.clear();
    for (auto& entry : _textures)
        entry.second->release();
}

std::string TextureCache::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<TextureCache | Number of textures = %d>", static_cast<int>(_textures.size()));
    return text;
}

// The result carries its creation reference, which the caller has to store or release. The images
// stay the caller's. A failed alpha plane does not fail the call: the texture is returned without
// one.
Texture2D* TextureCache::makeTexture(Image* image, Image* alphaImage, Texture2D::PixelFormat format,
                                     const std::string& path)
{
    auto* texture = new Texture2D;
    if (!texture->initWithImage(image, format)) {
        texture->release();
        return nullptr;
    }
    if (alphaImage && alphaImage->getFileType() == Image::Format::ETC) {
        auto* alpha = new Texture2D;
        if (alpha->initWithImage(alphaImage, format))
            texture->setAlphaTexture(alpha);
        // This drops the creation reference in both cases, so after success the alpha texture
        // lives on only through the reference taken by setAlphaTexture.
        alpha->release();
    }
    parseNinePatchImage(image, texture, path);
    return texture;
}

// The returned pointer is borrowed from the cache. A caller that needs it beyond removeAllTextures
// must retain it.
Texture2D* TextureCache::addImage(const std::string& path)
{
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathFor(path);
    if (fullPath.empty())
        return nullptr;
    auto it = _textures.find(fullPath);
    if (it != _textures.end() && it->second)
        return it->second;

    auto* image = new Image;
    if (!image->initWithFile(fullPath)) {
        image->release();
        return nullptr;
    }
    Image* alphaImage = nullptr;
    if (image->getFileType() == Image::Format::ETC && *kEtc1AlphaSuffix) {
        // The suffix follows the whole name, extension included: ui/a.pkm gives ui/a.pkm@alpha. It
        // is added to the unresolved path, so the companion file goes through the search paths
        // itself.
        const std::string alphaPath = path + kEtc1AlphaSuffix;
        if (files->fileExists(alphaPath)) {
            alphaImage = new Image;
            if (!alphaImage->initWithFile(alphaPath)) {
                alphaImage->release();
                alphaImage = nullptr;
            }
        }
    }
    Texture2D* texture = makeTexture(image, alphaImage, Texture2D::getDefaultAlphaPixelFormat(), path);
    if (alphaImage)
        alphaImage->release();
    image->release();
    // A failure is not remembered, so the next call for the same path tries the file again.
    if (texture)
        _textures[fullPath] = texture; // the creation reference is the cache's
    return texture;
}

Texture2D* TextureCache::addImageForKey(Image* image, const std::string& key)
{
    // An existing entry wins even if a different image is passed, and a hit needs no image at all.
    auto it = _textures.find(key);
    if (it != _textures.end() && it->second)
        return it->second;
    if (!image)
        return nullptr;
    auto* texture = new Texture2D;
    if (!texture->initWithImage(image)) {
        texture->release();
        return nullptr;
    }
    _textures[key] = texture;
    return texture;
}

Texture2D* TextureCache::getTextureForKey(const std::string& key) const
{
    auto it = _textures.find(key);
    // The key is tried as given first, which finds textures stored by addImageForKey. Only then is
    // it resolved as a file name, which finds those stored by addImage.
    if (it == _textures.end())
        it = _textures.find(FileUtils::getInstance()->fullPathFor(key));
    return it == _textures.end() ? nullptr : it->second;
}

void TextureCache::removeAllTextures()
{
    for (auto& entry : _textures)
        entry.second->release();
    _textures.clear();
}

std::string TextureCache::dumpDebugInfo() const
{
    std::string text;
    unsigned long total = 0;
    char line[4096];
    for (const auto& [key, texture] : _textures) {
        const unsigned long bpp = texture->getBitsPerPixelForFormat();
        // Multiplying before dividing keeps formats below 8 bits from rounding to zero. A 512 x
        // 256 texture at 16 bpp gives 262144 bytes, printed as 256 KB. Attached alpha textures are
        // not entries of the map and are not counted.
        const unsigned long bytes = static_cast<unsigned long>(texture->getPixelsWide()) *
                                    static_cast<unsigned long>(texture->getPixelsHigh()) * bpp / 8;
        total += bytes;
        std::snprintf(line, sizeof line, "\"%s\" rc=%lu id=%lu %lu x %lu @ %ld bpp => %lu KB\n", key.c_str(),
                      static_cast<unsigned long>(texture->getReferenceCount()),
                      static_cast<unsigned long>(texture->getName()),
                      static_cast<unsigned long>(texture->getPixelsWide()),
                      static_cast<unsigned long>(texture->getPixelsHigh()), static_cast<long>(bpp), bytes / 1024);
        text += line;
    }
    std::snprintf(line, sizeof line, "TextureCache dumpDebugInfo: %ld textures, for %lu KB (%.2f MB)\n",
                  static_cast<long>(_textures.size()), total / 1024, static_cast<double>(total) / (1024.0 * 1024.0));
    text += line;
    return text;
}

// Needs the decoded image, so it has to run before the image is released.
void TextureCache::parseNinePatchImage(Image* image, Texture2D* texture, const std::string& path)
{
    if (!image || !texture || !NinePatchImageParser::isNinePatchImage(path))
        return;
    NinePatchImageParser parser(image, Rect(0, 0, static_cast<float>(image->getWidth()),
                                            static_cast<float>(image->getHeight())),
                                false);
    texture->addSpriteFrameCapInset(nullptr, parser.parseCapInsets());
}

// --- asynchronous path

void TextureCache::addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback)
{
    // The path as given, not the resolved one, becomes the key to pass to clearAsyncCallback.
    addImageAsync(path, callback, path);
}

void TextureCache::addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback,
                                 const std::string& callbackKey)
{
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathFor(path);
    auto it = _textures.find(fullPath);
    if (!fullPath.empty() && it != _textures.end() && it->second) {
        if (callback)
            callback(it->second);
        return;
    }
    // While requests are pending the scheduler already in use is kept, since the completion step
    // must be unscheduled from the one it was scheduled on.
    Scheduler* scheduler = _pendingCount > 0 ? _scheduler : ImageHooks::scheduler();
    if (fullPath.empty() || !files->fileExists(fullPath) || !scheduler) {
        if (callback)
            callback(nullptr);
        return;
    }
    if (!_loaderThread) {
        // A previous stopLoaderThread leaves this true, and a new thread would then exit at once.
        _quit = false;
        _loaderThread = std::make_unique<std::thread>(&TextureCache::runLoaderThread, this);
    }
    if (_pendingCount == 0) {
        _scheduler = scheduler;
        _scheduler->scheduleTimer(static_cast<SEL_SCHEDULE>(&TextureCache::completeAsyncLoads), this, 0.0f, false);
    }
    ++_pendingCount;
    auto request = std::make_unique<AsyncLoadRequest>();
    request->fullPath = fullPath;
    request->callback = callback;
    request->callbackKey = callbackKey;
    // Read now, so a later change of the default does not affect a request already queued.
    request->pixelFormat = Texture2D::getDefaultAlphaPixelFormat();
    AsyncLoadRequest* raw = request.get();
    _requestList.push_back(std::move(request));
    {
        std::lock_guard<std::mutex> hold(_requestMutex);
        // The request must be complete before this push, as the loader may start on it once the
        // lock is released.
        _loaderQueue.push_back(raw);
    }
    _wakeCondition.notify_one();
}

// No lock is needed because the loader does not touch callback or callbackKey. Requests sharing
// the key all lose their callbacks.
void TextureCache::clearAsyncCallback(const std::string& callbackKey)
{
    for (auto& request : _requestList)
        if (request->callbackKey == callbackKey)
            request->callback = nullptr;
}

void TextureCache::clearAllAsyncCallbacks()
{
    for (auto& request : _requestList)
        request->callback = nullptr;
}

void TextureCache::runLoaderThread()
{
    CGLogSetThreadName("loader thread");
    for (;;) {
        AsyncLoadRequest* request = nullptr;
        {
            // The queue is re-checked under the lock the wake-up is sent
            // after, so a request queued just before the wait is not missed.
            std::unique_lock<std::mutex> hold(_requestMutex);
            _wakeCondition.wait(hold, [this] { return _quit.load() || !_loaderQueue.empty(); });
            // Quitting takes precedence over queued work. Requests still in the queue stay there
            // for the next loader thread.
            if (_quit)
                return;
            request = _loaderQueue.front();
            _loaderQueue.pop_front();
        }
        auto* image = new Image;
        request->loadSucceeded = image->initWithFileThreadSafe(request->fullPath);
        // Stored even when decoding failed, so that the request's destructor releases it.
        request->image = image;
        if (request->loadSucceeded && image->getFileType() == Image::Format::ETC && *kEtc1AlphaSuffix) {
            const std::string alphaPath = request->fullPath + kEtc1AlphaSuffix;
            if (FileUtils::getInstance()->fileExists(alphaPath)) {
                auto* alpha = new Image;
                if (alpha->initWithFileThreadSafe(alphaPath))
                    request->alphaImage = alpha;
                else
                    alpha->release();
            }
        }
        std::lock_guard<std::mutex> hold(_resultMutex);
        // This hands the request back. The loader must not touch it afterwards, since the main
        // thread may destroy it at once.
        _resultQueue.push_back(request);
    }
}

void TextureCache::stopLoaderThread()
{
    {
        // Set under the request mutex so the loader cannot miss it between
        // its check and its wait.
        std::lock_guard<std::mutex> hold(_requestMutex);
        _quit = true;
    }
    _wakeCondition.notify_all();
    if (_loaderThread) {
        _loaderThread->join();
        // A null pointer makes the next addImageAsync start a new thread and a repeated stop skip
        // the join.
        _loaderThread.reset();
    }
}

void TextureCache::completeAsyncLoads(float)
{
    for (;;) {
        AsyncLoadRequest* result = nullptr;
        {
            // Held only while taking one result, so the loader can deliver more while textures are
            // made and callbacks run.
            std::lock_guard<std::mutex> hold(_resultMutex);
            if (_resultQueue.empty())
                break;
            result = _resultQueue.front();
            _resultQueue.pop_front();
        }
        // One loader works the requests in turn, so results come in request order.
        std::unique_ptr<AsyncLoadRequest> request;
        for (auto it = _requestList.begin(); it != _requestList.end(); ++it) {
            if (it->get() == result) {
                // Taken out of the list before its callback runs, so a callback that clears
                // callbacks cannot destroy the function being executed.
                request = std::move(*it);
                _requestList.erase(it);
                break;
            }
        }
        if (!request)
            continue;
        Texture2D* texture = nullptr;
        // The file may have been cached since the request was made. If two requests for one file
        // are queued together, the first stores the texture and the second finds it here and drops
        // its own decoded image.
        auto found = _textures.find(request->fullPath);
        if (found != _textures.end() && found->second) {
            texture = found->second;
        } else if (request->loadSucceeded) {
            // As on the synchronous path, a texture that cannot be made is not kept.
            texture = makeTexture(request->image, request->alphaImage, request->pixelFormat, request->fullPath);
            if (texture)
                _textures[request->fullPath] = texture;
        }
        if (request->callback)
            request->callback(texture);
        // Counted down only after the callback. If the last callback queues another load, the
        // count goes from 1 to 2 and back to 1, so the timer stays scheduled for the new request.
        --_pendingCount;
    }
    if (_pendingCount == 0 && _scheduler) {
        _scheduler->unscheduleTimer(static_cast<SEL_SCHEDULE>(&TextureCache::completeAsyncLoads), this);
        _scheduler = nullptr;
    }
}

} // namespace engine2d
