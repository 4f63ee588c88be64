#pragma once
// A sprite cut by cap insets into nine parts, so it stretches to any size
// while its corners keep theirs: the insets, given in the image's untrimmed
// coordinates, become the sprite's slice-9 centre. Buttons, the edit box and
// the layout widgets draw their backgrounds with it. Main thread only.
#include "engine/2d/Sprite.h"

namespace engine2d {

class SpriteBatchNode;

namespace ui {

class Scale9Sprite : public Sprite {
public:
    enum class State : int32_t { NORMAL = 0, GRAY = 1 };
    enum class RenderingType : int32_t { SIMPLE = 0, SLICE = 1 };

    static Scale9Sprite* create();
    static Scale9Sprite* create(const std::string& fileName);
    static Scale9Sprite* create(const Rect& capInsets, const std::string& fileName);
    static Scale9Sprite* createWithSpriteFrameName(const std::string& name);

    bool init() override;
    using Sprite::initWithFile;
    using Sprite::initWithSpriteFrame;
    using Sprite::initWithSpriteFrameName;
    using Sprite::setSpriteFrame;
    bool initWithFile(const std::string& fileName) override;
    bool initWithFile(const std::string& fileName, const Rect& rect) override;
    virtual bool initWithFile(const Rect& capInsets, const std::string& fileName);
    virtual bool initWithFile(const std::string& fileName, const Rect& rect, const Rect& capInsets);
    virtual bool initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets);
    bool initWithSpriteFrameName(const std::string& name) override;
    virtual bool initWithSpriteFrameName(const std::string& name, const Rect& capInsets);
    virtual void setSpriteFrame(SpriteFrame* frame, const Rect& capInsets);
    virtual bool init(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset, const Size& originalSize,
                      const Rect& capInsets);
    virtual bool init(Sprite* sprite, const Rect& rect, const Rect& capInsets);
    virtual bool init(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets);
    virtual bool initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, const Rect& capInsets);
    virtual bool initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                                   const Rect& capInsets);
    virtual bool updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset,
                                  const Size& originalSize, const Rect& capInsets);
    virtual bool updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets);

    void setCapInsets(const Rect& insets);
    Rect getCapInsets() const;
    void setRenderingType(RenderingType type);
    RenderingType getRenderingType() const { return m_renderingType; }
    void setScale9Enabled(bool enabled);
    bool isScale9Enabled() const { return m_renderingType == RenderingType::SLICE; }
    void setState(State state);
    State getState() const { return m_brightState; }
    bool isNinePatch() const { return m_isPatch9; }
    float getInsetLeft() const { return m_insetLeft; }
    float getInsetRight() const { return m_insetRight; }
    float getInsetTop() const { return m_insetTop; }
    float getInsetBottom() const { return m_insetBottom; }
    void copyTo(Scale9Sprite* other) const;

protected:
    Scale9Sprite() = default;

    // A nine-patch texture's own insets (its marker border skipped) win over
    // the given ones.
    void updateCapInsets(Texture2D* texture, const Rect& capInsets);

    bool m_isPatch9 = false;
    float m_insetLeft = 0;
    float m_insetRight = 0;
    float m_insetTop = 0;
    float m_insetBottom = 0;
    State m_brightState = State::NORMAL;
    RenderingType m_renderingType = RenderingType::SLICE;
};

} // namespace ui

} // namespace engine2d
