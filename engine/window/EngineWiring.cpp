/*
 * Connects the engine's separate layers by handing each one functions that reach the others, so
 * that they need not know each other directly. InstallEngineWiring hands them over and makes no
 * cache itself: makeTextureCache runs when the Director initialises, the purge functions when it
 * purges, and the sources when a layer asks. It has to run before the Director is made. The
 * sources look up the Director or the current view at each call and have an answer for when there
 * is none.
 */
#include "engine/window/EngineWiring.h"

#include <new>

#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/base/Value.h"
#include "engine/font/Device.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontEnvironment.h"
#include "engine/font/FontFNT.h"
#include "engine/font/FontFreeType.h"
#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/TaskWorkerPool.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"
#include "engine/renderer/Configuration.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/ui/Widget.h"
#include "engine/window/GLFWViewImpl.h"

namespace engine2d {

namespace {

// Null without a Director, and also when its cache is of another type, so callers must allow for
// null.
TextureCache* directorTextureCache()
{
    Director* director = Director::getInstance();
    // Another factory may have been installed after this one (tests).
    return director ? dynamic_cast<TextureCache*>(director->getTextureCache()) : nullptr;
}

// Run by the Director's initialisation, after its configuration defaults.
TextureCacheBase* makeTextureCache()
{
    // The pixel format and alpha settings are applied before the cache exists, so they already
    // hold for the first image loaded through it. An unknown format name is ignored here and
    // leaves the default as it was.
    Configuration* configuration = Configuration::getInstance();
    ApplyPngPixelFormatSetting(
        configuration->getValue("engine2d.texture.pixel_format_for_png", Value("rgba8888")).asString());
    Image::setPvrImagesHavePremultipliedAlpha(
        configuration->getValue("engine2d.texture.pvrv2_has_alpha_premultiplied", Value(false)).asBool());
    // A failed allocation gives null rather than an exception, and that null goes both to the
    // sprites and to the Director.
    auto* cache = new (std::nothrow) TextureCache();
    SpriteTextures::setTextureCache(cache);
    return cache;
}

void purgeSpriteFrames()
{
    SpriteFrameCache::destroyInstance();
    // The cache goes at the end of the purge; sprites must not reach it after.
    SpriteTextures::purge();
    SpriteTextures::setTextureCache(nullptr);
}

void purgeTaskPool()
{
    TaskWorkerPool::destroyInstance();
    // Undone by the next InstallEngineWiring, which sets the source again.
    ImageHooks::setSchedulerSource(nullptr);
}

bool primaryMonitorWidth(int& widthPixels, int& widthMillimetres)
{
    GLFWViewImpl* view = GLFWViewImpl::getCurrentView();
    WindowSystem* system = view ? view->windowSystem() : nullptr;
    // Without a view or a window system this returns false and leaves both outputs untouched.
    return system && system->primaryMonitorWidth(widthPixels, widthMillimetres);
}

}  // namespace

// Names must match exactly: "RGBA8888" in capitals returns false and changes nothing. "rgba5551"
// selects RGB5A1, the same 5, 5, 5 and 1 bits under the texture class's name.
bool ApplyPngPixelFormatSetting(const std::string& name)
{
    if (name == "rgba8888")
        Texture2D::setDefaultAlphaPixelFormat(Texture2D::PixelFormat::RGBA8888);
    else if (name == "rgba4444")
        Texture2D::setDefaultAlphaPixelFormat(Texture2D::PixelFormat::RGBA4444);
    else if (name == "rgba5551")
        Texture2D::setDefaultAlphaPixelFormat(Texture2D::PixelFormat::RGB5A1);
    else
        return false;
    return true;
}

// Runs more than once in a process, from the application's run and again from the view's create.
// Repeating it passes the same functions again, and the widget types keep their first record.
void InstallEngineWiring()
{
    Director::setTextureCacheFactory(&makeTextureCache);
    Director::setPurgeHook(Director::Purge::BITMAP_FONT_CONFIGURATIONS, &FontFNT::purgeCachedData);
    Director::setPurgeHook(Director::Purge::FONT_ATLASES, &FontAtlasCache::purgeCachedData);
    Director::setPurgeHook(Director::Purge::TRUETYPE_LIBRARY, &FontFreeType::shutdownFreeType);
    Director::setPurgeHook(Director::Purge::ANIMATIONS, &AnimationCache::destroyInstance);
    Director::setPurgeHook(Director::Purge::SPRITE_FRAMES, &purgeSpriteFrames);
    Director::setPurgeHook(Director::Purge::TASK_POOL, &purgeTaskPool);

    ImageHooks::setContentScaleFactorSource([] {
        // Looked up at each call because the Director may not exist yet or may have been purged;
        // the scale is then 1.
        Director* director = Director::getInstance();
        return director ? director->getContentScaleFactor() : 1.0f;
    });
    ImageHooks::setSchedulerSource([]() -> Scheduler* {
        Director* director = Director::getInstance();
        return director ? director->getScheduler() : nullptr;
    });
    ImageHooks::setTextRasteriser([](const char* text, const FontDefinition& definition, int alignment, int& width,
                                     int& height, bool& premultiplied) {
        return Device::getTextureDataForText(text, definition, alignment, width, height, premultiplied);
    });

    FontEnvironment::setCustomEventSink([](const std::string& eventName, void* userData) {
        // An event sent while there is no Director is dropped, not queued.
        if (Director* director = Director::getInstance())
            director->getEventDispatcher()->dispatchCustomEvent(eventName, userData);
    });
    FontEnvironment::setTextureCacheSource(&directorTextureCache);
    // The monitor is asked for through the current view at call time, so this can be set before a
    // window exists.
    Device::setDisplayMetricsSource(&primaryMonitorWidth);
    ui::registerWidgetTypes();
}

}  // namespace engine2d
