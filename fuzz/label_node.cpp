// A whole label driven by bytes: any UTF-8 text (from the front end or the
// server) under a sequence of setter, effect and letter calls, then visited
// and drawn on the recording device. Nothing may crash, leak, or leave a
// letter pointing at a quad its batch does not have. The TrueType font also
// fills its atlas up to the page cap, so atlas purges reach live labels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontEnvironment.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

const char* const kTrueTypeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Printable ASCII as a 16 x 6 grid of 8 x 12 cells.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 12;

struct World {
    engine2d::Texture2D* charMap = nullptr;
    bool haveTrueType = false;
    // One reference per TrueType size, held for the whole run: the atlases
    // then grow over many inputs until they hit the page cap and purge.
    std::vector<engine2d::FontAtlas*> trueTypeAtlases;
};

World& world()
{
    static World w = [] {
        World made;
        engine2d::DXRenderer* dx = engine2d::DXRenderer::getInstance();
        if (!dx->init(480, 320, nullptr, std::make_unique<gfx::RecordingDevice>())) std::abort();
        dx->setFrameSize(480.0f, 320.0f);
        engine2d::Director* director = engine2d::Director::getInstance();
        director->getRenderer()->initGLView();
        director->getEventDispatcher()->setEnabled(true);
        engine2d::FontEnvironment::setCustomEventSink([](const std::string& name, void* data) {
            engine2d::Director::getInstance()->getEventDispatcher()->dispatchCustomEvent(name, data);
        });
        director->setDrawCountdown(-1);
        director->drawScene();

        const int w = 16 * kCellWidth, h = 6 * kCellHeight;
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0xFF);
        made.charMap = new engine2d::Texture2D();
        if (!made.charMap->initWithData(px.data(), ssize_t(px.size()), engine2d::Texture2D::PixelFormat::RGBA8888, w,
                                        h, engine2d::Size(float(w), float(h)))) {
            std::abort();
        }
        made.haveTrueType = std::filesystem::exists(kTrueTypeFont);
        // Makes the cache's table now, so it outlives the clean-up below.
        engine2d::FontAtlasCache::contains("");
        return made;
    }();
    // Registered after the world exists, so it runs before the world's
    // storage goes: what the run holds is given back before the leak check.
    static const bool cleanupRegistered = [] {
        std::atexit([] {
            World& held = world();
            for (engine2d::FontAtlas* atlas : held.trueTypeAtlases)
                if (atlas && !engine2d::FontAtlasCache::releaseAtlas(atlas)) atlas->release();
            held.trueTypeAtlases.clear();
            engine2d::FontAtlasCache::purgeCachedData();
            held.charMap->release();
            engine2d::GLProgramState::destroyCache();
            engine2d::GLProgramCache::destroyInstance();
        });
        return true;
    }();
    (void)cleanupRegistered;
    return w;
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t next() { return n ? (--n, *p++) : 0; }
};

// Every letter that owns a quad must own one its batch has.
void checkLetters(engine2d::Label* label)
{
    const int count = label->getStringLength();
    for (int i = 0; i < count; ++i) {
        engine2d::LabelLetter* letter = label->getLetter(i);
        if (!letter || !letter->getTextureAtlas()) continue;
        if (letter->getAtlasIndex() >= letter->getTextureAtlas()->getCapacity()) std::abort();
    }
}

void render(engine2d::Label* label)
{
    engine2d::Renderer* renderer = engine2d::Director::getInstance()->getRenderer();
    label->visit(renderer, engine2d::Mat4::IDENTITY, 0);
    renderer->render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A font byte, 8 operations of two bytes, then the text.
    constexpr size_t kOps = 8;
    constexpr size_t kHeader = 1 + 2 * kOps;
    constexpr size_t kMaxText = 2048;
    if (size < kHeader || size > kHeader + kMaxText) return 0;
    World& w = world();
    const std::string text(reinterpret_cast<const char*>(data + kHeader), size - kHeader);

    auto* label = new engine2d::Label();
    if ((data[0] & 1) && w.haveTrueType) {
        engine2d::TTFConfig config;
        config.fontFilePath = kTrueTypeFont;
        const size_t sizeIndex = (data[0] >> 1) % 8;
        config.fontSize = float(10 + 3 * sizeIndex);
        if (w.trueTypeAtlases.size() <= sizeIndex) w.trueTypeAtlases.resize(sizeIndex + 1, nullptr);
        if (!w.trueTypeAtlases[sizeIndex]) w.trueTypeAtlases[sizeIndex] = engine2d::FontAtlasCache::getTrueTypeAtlas(config);
        label->setTTFConfig(config);
    } else {
        label->setCharMap(w.charMap, kCellWidth, kCellHeight, ' ');
    }
    label->setString(text);

    Reader r{data + 1, 2 * kOps};
    for (size_t i = 0; i < kOps; ++i) {
        const uint8_t op = r.next();
        const uint8_t arg = r.next();
        switch (op % 16) {
        case 0: label->setDimensions(float(arg), float(arg % 64)); break;
        case 1: label->setOverflow(engine2d::Label::Overflow(arg % 4)); break;
        case 2: label->setWrapEnabled(arg & 1); break;
        case 3: label->setAlignment(engine2d::TextHAlignment(arg % 3), engine2d::TextVAlignment(arg / 3 % 3)); break;
        case 4: label->setLineHeight(float(arg % 64)); break;
        case 5: label->setAdditionalKerning(float(int8_t(arg) % 8)); break;
        case 6:
            if (arg & 1)
                label->enableBold();
            else
                label->enableItalics();
            break;
        case 7:
            if (arg & 1)
                label->enableStrikethrough();
            else
                label->enableUnderline();
            break;
        case 8: label->enableShadow(engine2d::Color4B(arg, 0, 0, arg), engine2d::Size(1, -1), 0); break;
        case 9: label->enableOutline(engine2d::Color4B(0, arg, 0, 255), arg % 4); break;
        case 10:
            if (engine2d::LabelLetter* letter = label->getLetter(arg)) {
                letter->setVisible(arg & 1);
                letter->setPosition(engine2d::Vec2(float(arg), 0));
            }
            break;
        case 11:
            label->setColor(engine2d::Color3B(arg, arg, 0));
            label->setOpacity(arg);
            break;
        case 12: label->disableEffect(engine2d::LabelEffect(arg % 9)); break;
        case 13: label->setLineSpacing(float(int8_t(arg) % 8)); break;
        case 14: label->setMaxLineWidth(float(arg)); break;
        default: render(label); break;
        }
    }
    render(label);
    checkLetters(label);
    label->release();
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    return 0;
}
