/*
 * Builds window-sized nodes that turn input listeners into virtual handler calls and fill their
 * rectangle with a colour or gradient. Each input switch on a layer creates or drops one
 * dispatcher listener whose callbacks capture the layer. Colour layers keep cached corner
 * positions and corner colours: setContentSize rewrites the first and updateColor the second, so a
 * change to size, colour, opacity or direction must pass through one of them. Initialisation
 * relies on virtual dispatch, since the shared colour setup calls updateColor and setContentSize
 * on the most derived class. Drawing queues a command whose callback runs later.
 */
#include "engine/2d/Layer.h"

#include "engine/base/Quaternion.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace engine2d {

namespace {

// Gives for example "<Layer | Tag = 7>". The longest kind used here with an eleven-character tag
// needs 35 characters, well inside the buffer, and snprintf would cut a longer text instead of
// overrunning it.
std::string describe(const char* kind, int tag)
{
    char text[64];
    std::snprintf(text, sizeof(text), "<%s | Tag = %d>", kind, tag);
    return text;
}

// Vertex attribute bits of the state cache: position and colour.
constexpr uint32_t kAttribPosition = 1;
constexpr uint32_t kAttribColour = 2;

// Without a director the result is a default Size, so callers need no null check of their own.
Size windowSize()
{
    Director* director = Director::getInstance();
    return director ? director->getWinSize() : Size();
}

} // namespace

// ---- Layer ---------------------------------------------------------------

Layer::Layer()
{
    m_ignoreAnchorPointForPosition = true;
    setAnchorPoint(Vec2(0.5f, 0.5f));
}

// The node's destructor drops every listener registered for it.
Layer::~Layer() = default;

Layer* Layer::create()
{
    return autoreleasedIfInitialised(new (std::nothrow) Layer());
}

bool Layer::init()
{
    setContentSize(windowSize());
    return true;
}

std::string Layer::getDescription() const
{
    return describe("Layer", m_tag);
}

// The flag records what was asked for, while m_touchListener records what is registered; the two
// are kept apart because there may be no dispatcher to register with. A call that doesn't change
// the flag does nothing, which is why a rebuild has to switch off first and then on.
void Layer::setTouchEnabled(bool enabled)
{
    if (m_touchEnabled == enabled)
        return;
    m_touchEnabled = enabled;
    if (!enabled) {
        if (m_touchListener && m_eventDispatcher)
            m_eventDispatcher->removeEventListener(m_touchListener);
        m_touchListener = nullptr;
        return;
    }
    if (m_touchListener || !m_eventDispatcher)
        return;
    EventListener* made = nullptr;
    // The mode is read only here, when the listener is made. Later changes reach an existing
    // listener only through the rebuild in setTouchMode.
    if (m_touchMode == 0) {
        EventListenerTouchAllAtOnce* listener = EventListenerTouchAllAtOnce::create();
        if (!listener)
            return;
        listener->onTouchesBegan = [this](const std::vector<Touch*>& touches, Event* event) {
            onTouchesBegan(touches, event);
        };
        listener->onTouchesMoved = [this](const std::vector<Touch*>& touches, Event* event) {
            onTouchesMoved(touches, event);
        };
        listener->onTouchesEnded = [this](const std::vector<Touch*>& touches, Event* event) {
            onTouchesEnded(touches, event);
        };
        listener->onTouchesCancelled = [this](const std::vector<Touch*>& touches, Event* event) {
            onTouchesCancelled(touches, event);
        };
        made = listener;
    } else {
        EventListenerTouchOneByOne* listener = EventListenerTouchOneByOne::create();
        if (!listener)
            return;
        // The swallow flag is copied into the listener at this point, so setSwallowsTouches has to
        // rebuild it as well. The all-at-once branch doesn't use the flag.
        listener->setSwallowTouches(m_swallowsTouches);
        // Unlike the other three callbacks this one passes the handler's bool back to the
        // listener.
        listener->onTouchBegan = [this](Touch* touch, Event* event) { return onTouchBegan(touch, event); };
        listener->onTouchMoved = [this](Touch* touch, Event* event) { onTouchMoved(touch, event); };
        listener->onTouchEnded = [this](Touch* touch, Event* event) { onTouchEnded(touch, event); };
        listener->onTouchCancelled = [this](Touch* touch, Event* event) { onTouchCancelled(touch, event); };
        made = listener;
    }
    // The pointer is kept only once the dispatcher has accepted the listener, so a non-null
    // m_touchListener can later be handed to removeEventListener.
    if (m_eventDispatcher->addListenerForNode(made, this))
        m_touchListener = made;
}

void Layer::setTouchMode(int mode)
{
    if (m_touchMode == mode)
        return;
    // Stored before the rebuild, because setTouchEnabled(true) picks the listener kind from it.
    // Going through false is needed: with the flag still true, the second call would return at
    // once.
    m_touchMode = mode;
    if (m_touchEnabled) {
        setTouchEnabled(false);
        setTouchEnabled(true);
    }
}

void Layer::setSwallowsTouches(bool swallows)
{
    if (m_swallowsTouches == swallows)
        return;
    m_swallowsTouches = swallows;
    if (m_touchEnabled) {
        setTouchEnabled(false);
        setTouchEnabled(true);
    }
}

void Layer::setAccelerometerEnabled(bool enabled)
{
    if (m_accelerometerEnabled == enabled)
        return;
    m_accelerometerEnabled = enabled;
    // The old listener goes before a new one is made, so the layer never has two registered and
    // readings aren't delivered twice.
    if (m_accelerationListener && m_eventDispatcher)
        m_eventDispatcher->removeEventListener(m_accelerationListener);
    m_accelerationListener = nullptr;
    if (!enabled || !m_eventDispatcher)
        return;
    EventListenerAcceleration* listener = EventListenerAcceleration::create(
        [this](Acceleration* reading, Event* event) { onAcceleration(reading, event); });
    if (listener && m_eventDispatcher->addListenerForNode(listener, this))
        m_accelerationListener = listener;
}

void Layer::setKeyboardEnabled(bool enabled)
{
    if (m_keyboardEnabled == enabled)
        return;
    m_keyboardEnabled = enabled;
    // Same order as for the accelerometer: unregister, forget the pointer, then register anew if
    // enabled. The callbacks are set before registration, so the dispatcher never holds a
    // half-filled listener.
    if (m_keyboardListener && m_eventDispatcher)
        m_eventDispatcher->removeEventListener(m_keyboardListener);
    m_keyboardListener = nullptr;
    if (!enabled || !m_eventDispatcher)
        return;
    EventListenerKeyboard* listener = EventListenerKeyboard::create();
    if (!listener)
        return;
    listener->onKeyPressed = [this](EventKeyboard::KeyCode key, Event* event) { onKeyPressed(key, event); };
    listener->onKeyReleased = [this](EventKeyboard::KeyCode key, Event* event) { onKeyReleased(key, event); };
    if (m_eventDispatcher->addListenerForNode(listener, this))
        m_keyboardListener = listener;
}

// ---- LayerColor ----------------------------------------------------------

LayerColor* LayerColor::create()
{
    return autoreleasedIfInitialised(new (std::nothrow) LayerColor());
}

LayerColor* LayerColor::create(const Color4B& colour, float width, float height)
{
    // Construction and setup are separate steps because virtual calls made in a constructor would
    // not reach derived classes. After a successful setup the autorelease pool takes over the
    // reference; otherwise the object is deleted here. A failed allocation gives null, which
    // delete accepts.
    auto* layer = new (std::nothrow) LayerColor();
    if (layer && layer->initWithColor(colour, width, height)) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

LayerColor* LayerColor::create(const Color4B& colour)
{
    auto* layer = new (std::nothrow) LayerColor();
    if (layer && layer->initWithColor(colour)) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

// The default is fully transparent black over the whole window, whereas a default gradient is
// opaque black.
bool LayerColor::init()
{
    Size s = windowSize();
    return initWithColor(Color4B(0, 0, 0, 0), s.width, s.height);
}

bool LayerColor::initWithColor(const Color4B& colour)
{
    Size s = windowSize();
    return initWithColor(colour, s.width, s.height);
}

bool LayerColor::initWithColor(const Color4B& colour, float width, float height)
{
    // Sets the window size first, which already reaches the setContentSize override below; the
    // requested size replaces it further down.
    if (!Layer::init())
        return false;
    // Replaces the pair given as the member's default in the header.
    m_blendFunc = BlendFunc{770, 771};
    // Real and displayed values start out equal, as no parent has tinted the layer yet. They must
    // be set before updateColor, which reads the displayed ones.
    m_displayedColor = m_realColor = Color3B(colour.r, colour.g, colour.b);
    m_displayedOpacity = m_realOpacity = colour.a;
    for (Vec2& corner : m_squareVertices)
        corner = Vec2(0, 0);
    updateColor();
    setContentSize(Size(width, height));
    m_programState = GLProgramState::getOrCreateForProgramName("ShaderPositionColor_noMVP");
    return true;
}

std::string LayerColor::getDescription() const
{
    return describe("LayerColor", m_tag);
}

// Keeps the corners in step with the node's size. A size of 200 by 100 gives (0,0), (200,0),
// (0,100) and (200,100), the same order as the colour array, so index i means the same corner in
// both.
void LayerColor::setContentSize(const Size& size)
{
    m_squareVertices[0] = Vec2(0, 0);
    m_squareVertices[1] = Vec2(size.width, 0);
    m_squareVertices[2] = Vec2(0, size.height);
    m_squareVertices[3] = Vec2(size.width, size.height);
    Node::setContentSize(size);
}

// Converts bytes to the 0 to 1 range, so 51 becomes 0.2, and gives all four corners the same
// value. The gradient runs this first and then overwrites the corners.
void LayerColor::updateColor()
{
    Color4F c(m_displayedColor.r / 255.0f, m_displayedColor.g / 255.0f, m_displayedColor.b / 255.0f,
              m_displayedOpacity / 255.0f);
    for (Color4F& corner : m_squareColors)
        corner = c;
}

void LayerColor::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!renderer)
        return;
    m_drawRenderer = renderer;
    // The command is a member and is queued by address, so the layer must stay alive until the
    // renderer has run it, and another draw before then refills the same object.
    m_customCommand.init(m_globalZOrder, transform, flags);
    // The transform is captured by value because the reference passed in may be gone when the
    // callback runs.
    m_customCommand.func = [this, transform, flags] { onDraw(transform, flags); };
    renderer->addCommand(&m_customCommand);
    for (int i = 0; i < 4; ++i) {
        Vec4 pos(m_squareVertices[i].x, m_squareVertices[i].y, m_positionZ, 1.0f);
        m_modelViewTransform.transformVector(&pos);
        // Dividing by w turns the homogeneous result back into a point. For a transform without
        // perspective w stays 1 and the division changes nothing.
        m_noMVPVertices[i] = Vec3(pos.x / pos.w, pos.y / pos.w, pos.z / pos.w);
    }
}

void LayerColor::onDraw(const Mat4& transform, uint32_t /*flags*/)
{
    // Records only: this step belongs to the graphics library the engine does
    // not draw with, so a colour layer stays invisible.
    if (m_programState)
        m_programState->apply(transform);
    GLStateCache::enableVertexAttributes(kAttribPosition | kAttribColour);
    GLStateCache::setBlendFunc(static_cast<int>(m_blendFunc.src), static_cast<int>(m_blendFunc.dst));
    if (m_drawRenderer) {
        m_drawRenderer->addDrawnBatches(1);
        m_drawRenderer->addDrawnVertices(4);
    }
}

// ---- LayerGradient -------------------------------------------------------

LayerGradient* LayerGradient::create()
{
    return autoreleasedIfInitialised(new (std::nothrow) LayerGradient());
}

LayerGradient* LayerGradient::create(const Color4B& start, const Color4B& end)
{
    // The direction points from start to end, so (0, -1) puts the start colour at the top and the
    // end colour at the bottom.
    return create(start, end, Vec2(0, -1));
}

LayerGradient* LayerGradient::create(const Color4B& start, const Color4B& end, const Vec2& direction)
{
    auto* layer = new (std::nothrow) LayerGradient();
    if (layer && layer->initWithColor(start, end, direction)) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

bool LayerGradient::init()
{
    return initWithColor(Color4B(0, 0, 0, 255), Color4B(0, 0, 0, 255));
}

bool LayerGradient::initWithColor(const Color4B& start, const Color4B& end)
{
    return initWithColor(start, end, Vec2(0, -1));
}

// The gradient's own fields are filled before the base setup, because that setup calls the
// updateColor override, which reads them. The base gets alpha 255 in place of the start alpha: the
// layer's own opacity then begins full, and the start alpha is applied once, through
// m_startOpacity.
bool LayerGradient::initWithColor(const Color4B& start, const Color4B& end, const Vec2& direction)
{
    m_endColor = Color3B(end.r, end.g, end.b);
    m_endOpacity = end.a;
    m_startOpacity = start.a;
    m_alongVector = direction;
    m_compressedInterpolation = true;
    return LayerColor::initWithColor(Color4B(start.r, start.g, start.b, 255));
}

std::string LayerGradient::getDescription() const
{
    return describe("LayerGradient", m_tag);
}

void LayerGradient::setEndColor(const Color3B& colour)
{
    m_endColor = colour;
    updateColor();
}

// Changes only the start end of the blend; the layer's overall opacity is separate and multiplies
// both ends in updateColor.
void LayerGradient::setStartOpacity(uint8_t opacity)
{
    m_startOpacity = opacity;
    updateColor();
}

void LayerGradient::setEndOpacity(uint8_t opacity)
{
    m_endOpacity = opacity;
    updateColor();
}

// The vector needn't have unit length, since updateColor divides by it: (0, -5) shades exactly
// like (0, -1).
void LayerGradient::setVector(const Vec2& direction)
{
    m_alongVector = direction;
    updateColor();
}

void LayerGradient::setCompressedInterpolation(bool compressed)
{
    m_compressedInterpolation = compressed;
    updateColor();
}

void LayerGradient::updateColor()
{
    LayerColor::updateColor();
    float h = std::sqrt(m_alongVector.x * m_alongVector.x + m_alongVector.y * m_alongVector.y);
    // A zero vector has no direction and would divide by zero below, so the corners keep the
    // single colour the base call has just written.
    if (h == 0.0f)
        return;
    const float c = std::sqrt(2.0f);
    Vec2 u(m_alongVector.x / h, m_alongVector.y / h);
    // Stretches the direction so that the blend runs fully from start to end within the rectangle.
    // For (0, -1) k is 1.414 and the weights are 1 at the top and 0 at the bottom; unstretched
    // they would be about 0.85 and 0.15. A diagonal such as (1, 1) has k equal to 1 and is
    // unchanged.
    if (m_compressedInterpolation) {
        float k = c / (std::fabs(u.x) + std::fabs(u.y));
        u = Vec2(u.x * k, u.y * k);
    }
    // Scales both alphas so the gradient fades as a whole: with displayed opacity 102 this is 0.4,
    // and a start opacity of 51 becomes 0.08.
    const float o = m_displayedOpacity / 255.0f;
    Color4F S(m_displayedColor.r / 255.0f, m_displayedColor.g / 255.0f, m_displayedColor.b / 255.0f,
              m_startOpacity * o / 255.0f);
    Color4F E(m_endColor.r / 255.0f, m_endColor.g / 255.0f, m_endColor.b / 255.0f, m_endOpacity * o / 255.0f);
    // Share of the start colour at each corner, where 1 is pure start and 0 pure end. Compressed,
    // the direction (1, 1) gives 1 at the bottom left, 0.5 at the two side corners and 0 at the
    // top right.
    const float f[4] = {
        (c + u.x + u.y) / (2.0f * c), // bottom-left
        (c - u.x + u.y) / (2.0f * c), // bottom-right
        (c + u.x - u.y) / (2.0f * c), // top-left
        (c - u.x - u.y) / (2.0f * c), // top-right
    };
    for (int i = 0; i < 4; ++i)
        m_squareColors[i] = Color4F(E.r + (S.r - E.r) * f[i], E.g + (S.g - E.g) * f[i], E.b + (S.b - E.b) * f[i],
                                    E.a + (S.a - E.a) * f[i]);
}

} // namespace engine2d
