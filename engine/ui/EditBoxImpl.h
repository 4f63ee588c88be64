#pragma once
// The platform part of an edit box: its labels and the way text is entered.
// The box forwards to it and owns it. Main thread only.
#include <cstdint>
#include <string>

#include "engine/base/Color.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

namespace engine2d {
class Mat4;
class Renderer;
}  // namespace engine2d

namespace engine2d::ui {

class EditBoxDelegate;

class EditBoxImpl {
public:
    virtual ~EditBoxImpl() = default;
    virtual bool initWithSize(const Size& size) = 0;
    virtual void setFont(const char* name, int size) = 0;
    virtual void setFontColor(const Color4B& color) = 0;
    virtual void setPlaceholderFont(const char* name, int size) = 0;
    virtual void setPlaceholderFontColor(const Color4B& color) = 0;
    virtual void setInputMode(int mode) = 0;
    virtual void setInputFlag(int flag) = 0;
    virtual void setMaxLength(int length) = 0;
    virtual int getMaxLength() = 0;
    virtual void setTextAlignment(int alignment) = 0;
    virtual void setReturnKeyKind(int kind) = 0;
    virtual bool isEditing() = 0;
    // A null text is ignored.
    virtual void setText(const char* text) = 0;
    virtual const std::string& getText() const = 0;
    virtual void setPlaceholder(const char* text) = 0;
    virtual const std::string& getPlaceholder() const = 0;
    virtual const std::string& getFontName() const = 0;
    virtual int getFontSize() const = 0;
    virtual const Color4B& getFontColor() const = 0;
    virtual const std::string& getPlaceholderFontName() const = 0;
    virtual int getPlaceholderFontSize() const = 0;
    virtual const Color4B& getPlaceholderFontColor() const = 0;
    virtual int getInputMode() const = 0;
    virtual int getInputFlag() const = 0;
    virtual int getReturnKeyKind() const = 0;
    virtual int getTextAlignment() const = 0;
    virtual void onKeyboardMove(float duration, float distance) = 0;
    virtual void openKeyboard() = 0;
    virtual void closeKeyboard() = 0;
    virtual void setPosition(const Vec2& position) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void setContentSize(const Size& size) = 0;
    virtual void setAnchorPoint(const Vec2& anchor) = 0;
    virtual void setGlobalZOrder(float /*z*/) {}
    virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) = 0;
    virtual void onEnter() = 0;

    // A copy of the box's delegate (not owned).
    virtual void setDelegate(EditBoxDelegate* delegate) = 0;
};

}  // namespace engine2d::ui
