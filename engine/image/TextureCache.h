#pragma once
// One Texture2D per key (the full path for files), so an image used by many
// sprites is decoded and registered once. An optional asynchronous path
// decodes files on a loader thread and makes their textures on the main
// thread from a per-frame completion step on the Director's scheduler.
//
// Threads: everything here is main-thread only except runLoaderThread. The
// loader queue is guarded by the request mutex and the result queue by the
// result mutex; no code holds both. stopLoaderThread joins the loader; the
// destructor calls it first, so nothing runs once destruction begins.
#include "engine/base/Ref.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCacheBase.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace engine2d {

class Image;
class Scheduler;

class TextureCache : public TextureCacheBase {
public:
    // Suffix of the companion file holding an ETC1 texture's alpha plane.
    static const char* const kEtc1AlphaSuffix;

    TextureCache();
    ~TextureCache() override;

    virtual std::string getDescription() const;

    // The texture for the file at path (full path as the key), loading it on
    // a miss; null when the file cannot be read, decoded or registered.
    Texture2D* addImage(const std::string& path);
    // The texture stored under key, else a new one from the decoded image
    // (not retained) stored under key; null when it cannot be made.
    Texture2D* addImageForKey(Image* image, const std::string& key);

    // Decodes on the loader thread; the callback runs on the main thread with
    // the texture, or null. A cached texture or a missing file calls back at
    // once. Without a scheduler to complete on, the callback gets null at once.
    virtual void addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback);
    void addImageAsync(const std::string& path, const std::function<void(Texture2D*)>& callback,
                       const std::string& callbackKey);
    // Pending requests keep loading; only their callbacks are dropped.
    virtual void clearAsyncCallback(const std::string& callbackKey);
    virtual void clearAllAsyncCallbacks();

    Texture2D* getTextureForKey(const std::string& key) const;
    void removeAllTextures();
    std::string dumpDebugInfo() const;
    // Stops and joins the loader thread; a later asynchronous request starts
    // a new one. The Director calls it on purge, before destroying the cache.
    void stopLoaderThread() override;

    // For a ".9.png" path, stores the insets marked in the image's border as
    // the texture's default cap inset.
    void parseNinePatchImage(Image* image, Texture2D* texture, const std::string& path);

    // Requests not yet completed, for tests and diagnostics.
    int pendingAsyncLoads() const { return _pendingCount; }
    bool hasLoaderThread() const { return _loaderThread != nullptr; }

private:
    struct AsyncLoadRequest {
        std::string fullPath;
        std::function<void(Texture2D*)> callback;
        std::string callbackKey;
        Image* image = nullptr;
        Image* alphaImage = nullptr;
        Texture2D::PixelFormat pixelFormat = Texture2D::PixelFormat::AUTO;
        bool loadSucceeded = false;
        ~AsyncLoadRequest();
    };

    void runLoaderThread();
    void completeAsyncLoads(float dt);
    // Makes the texture of a decoded image (with its ETC1 alpha plane), or null.
    Texture2D* makeTexture(Image* image, Image* alphaImage, Texture2D::PixelFormat format, const std::string& path);

    std::unique_ptr<std::thread> _loaderThread;
    // Main thread only; owns every pending request, in request order.
    std::deque<std::unique_ptr<AsyncLoadRequest>> _requestList;
    std::deque<AsyncLoadRequest*> _loaderQueue; // guarded by _requestMutex
    std::deque<AsyncLoadRequest*> _resultQueue; // guarded by _resultMutex
    std::mutex _requestMutex;
    std::mutex _resultMutex;
    std::condition_variable _wakeCondition;
    std::atomic<bool> _quit{false};
    int _pendingCount = 0;
    Scheduler* _scheduler = nullptr; // where completeAsyncLoads is scheduled, while it is
    std::unordered_map<std::string, Texture2D*> _textures;
};

} // namespace engine2d
