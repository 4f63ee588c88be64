#pragma once
// Window-sized nodes: Layer receives touches, key presses and accelerometer
// readings through virtual handlers (listeners registered on demand); LayerColor fills its content rectangle
// with one colour and LayerGradient shades it between two. The colour
// layers' draw step only records graphics state: nothing of it reaches the
// screen. Main thread only.
#include <vector>

#include "engine/base/Color.h"
#include "engine/base/Vec2.h"
#include "engine/base/Vec3.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/TrianglesCommand.h"
#include "engine/scene/Event.h"
#include "engine/scene/Node.h"

namespace engine2d {

class EventListener;
class GLProgramState;
class Touch;

class Layer : public Node {
public:
    static Layer* create();
    ~Layer() override;

    bool init() override;
    std::string getDescription() const override;

    // Touch mode 0 takes all touches of a phase at once, any other mode one
    // touch at a time (swallowed when swallows touches is set).
    virtual void setTouchEnabled(bool enabled);
    virtual bool isTouchEnabled() const { return m_touchEnabled; }
    virtual void setTouchMode(int mode);
    virtual int getTouchMode() const { return m_touchMode; }
    virtual void setSwallowsTouches(bool swallows);
    virtual bool isSwallowsTouches() const { return m_swallowsTouches; }
    virtual bool isAccelerometerEnabled() const { return m_accelerometerEnabled; }
    virtual void setAccelerometerEnabled(bool enabled);
    virtual void setAccelerometerInterval(double /*seconds*/) {}
    virtual bool isKeyboardEnabled() const { return m_keyboardEnabled; }
    virtual void setKeyboardEnabled(bool enabled);
    virtual bool isKeypadEnabled() const { return m_keyboardEnabled; }
    virtual void setKeypadEnabled(bool enabled) { setKeyboardEnabled(enabled); }
    virtual bool onTouchBegan(Touch* /*touch*/, Event* /*event*/) { return true; }
    virtual void onTouchMoved(Touch* /*touch*/, Event* /*event*/) {}
    virtual void onTouchEnded(Touch* /*touch*/, Event* /*event*/) {}
    virtual void onTouchCancelled(Touch* /*touch*/, Event* /*event*/) {}
    virtual void onTouchesBegan(const std::vector<Touch*>& /*touches*/, Event* /*event*/) {}
    virtual void onTouchesMoved(const std::vector<Touch*>& /*touches*/, Event* /*event*/) {}
    virtual void onTouchesEnded(const std::vector<Touch*>& /*touches*/, Event* /*event*/) {}
    virtual void onTouchesCancelled(const std::vector<Touch*>& /*touches*/, Event* /*event*/) {}
    virtual void onAcceleration(Acceleration* /*reading*/, Event* /*event*/) {}
    virtual void onKeyPressed(EventKeyboard::KeyCode /*keyCode*/, Event* /*event*/) {}
    virtual void onKeyReleased(EventKeyboard::KeyCode /*keyCode*/, Event* /*event*/) {}

    EventListener* getKeyboardListener() const { return m_keyboardListener; }
    EventListener* getTouchListener() const { return m_touchListener; }
    EventListener* getAccelerationListener() const { return m_accelerationListener; }

protected:
    Layer();

    bool m_touchEnabled = false;
    bool m_accelerometerEnabled = false;
    bool m_keyboardEnabled = false;
    // Each held by the event dispatcher.
    EventListener* m_touchListener = nullptr;
    EventListener* m_keyboardListener = nullptr;
    EventListener* m_accelerationListener = nullptr;
    int m_touchMode = 0; // 0 all at once, else one by one
    bool m_swallowsTouches = true;
};

class LayerColor : public Layer {
public:
    static LayerColor* create();
    static LayerColor* create(const Color4B& colour, float width, float height);
    static LayerColor* create(const Color4B& colour);

    bool init() override;
    virtual bool initWithColor(const Color4B& colour);
    virtual bool initWithColor(const Color4B& colour, float width, float height);
    std::string getDescription() const override;
    void setContentSize(const Size& size) override;
    void updateColor() override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }
    GLProgramState* getGLProgramState() const { return m_programState; }
    // Bottom-left, bottom-right, top-left, top-right.
    const Vec2* getCorners() const { return m_squareVertices; }
    const Color4F* getCornerColours() const { return m_squareColors; }
    const Vec3* getTransformedCorners() const { return m_noMVPVertices; }

protected:
    LayerColor() = default;
    // The recorded draw step: program, attributes and blend recorded, one
    // draw call and four vertices counted; no device call.
    void onDraw(const Mat4& transform, uint32_t flags);

    BlendFunc m_blendFunc{1, 771};
    Vec2 m_squareVertices[4];
    Color4F m_squareColors[4];
    CustomCommand m_customCommand;
    Vec3 m_noMVPVertices[4];
    GLProgramState* m_programState = nullptr; // shared, held by the program-state cache
    Renderer* m_drawRenderer = nullptr;
};

class LayerGradient : public LayerColor {
public:
    static LayerGradient* create();
    static LayerGradient* create(const Color4B& start, const Color4B& end);
    static LayerGradient* create(const Color4B& start, const Color4B& end, const Vec2& direction);

    bool init() override;
    using LayerColor::initWithColor;
    virtual bool initWithColor(const Color4B& start, const Color4B& end);
    virtual bool initWithColor(const Color4B& start, const Color4B& end, const Vec2& direction);
    std::string getDescription() const override;
    void updateColor() override;

    void setStartColor(const Color3B& colour) { setColor(colour); }
    const Color3B& getStartColor() const { return m_realColor; }
    void setEndColor(const Color3B& colour);
    const Color3B& getEndColor() const { return m_endColor; }
    void setStartOpacity(uint8_t opacity);
    void setEndOpacity(uint8_t opacity);
    void setVector(const Vec2& direction);
    const Vec2& getVector() const { return m_alongVector; }
    void setCompressedInterpolation(bool compressed);
    bool isCompressedInterpolation() const { return m_compressedInterpolation; }

protected:
    LayerGradient() = default;

    Color3B m_endColor;
    uint8_t m_startOpacity = 255;
    uint8_t m_endOpacity = 255;
    Vec2 m_alongVector{0, -1};
    bool m_compressedInterpolation = true;
};

} // namespace engine2d
