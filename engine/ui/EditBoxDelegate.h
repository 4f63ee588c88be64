#pragma once
// What an edit box tells its owner while it is edited. Main thread only.
#include <string>

namespace engine2d::ui {

class EditBox;

class EditBoxDelegate {
public:
    // How editing ended, for platforms that report it; never raised here.
    enum class EditBoxEndAction : int { UNKNOWN = 0, TAB_TO_NEXT = 1, TAB_TO_PREVIOUS = 2, RETURN = 3 };

    virtual ~EditBoxDelegate() = default;
    virtual void editingBegan(EditBox* /*box*/) {}
    virtual void editingEnded(EditBox* /*box*/) {}
    virtual void textChanged(EditBox* /*box*/, const std::string& /*text*/) {}
    virtual void returnPressed(EditBox* box) = 0;
    virtual void editingEndedWithAction(EditBox* /*box*/, EditBoxEndAction /*action*/) {}
};

}  // namespace engine2d::ui
