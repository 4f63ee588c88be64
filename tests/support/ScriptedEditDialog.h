#pragma once
// An edit dialog driven by the test: it records what it was asked to show and
// what the program wrote into it, and the test types, confirms or cancels.
// Install it with EditDialog::setShared for the boxes to use it.
#include <string>
#include <vector>

#include "engine/ui/EditDialog.h"

namespace uitest {

class ScriptedEditDialog : public engine2d::ui::EditDialog {
public:
    ScriptedEditDialog() { engine2d::ui::EditDialog::setShared(this); }
    ~ScriptedEditDialog() override { engine2d::ui::EditDialog::setShared(nullptr); }

    bool open(const engine2d::ui::EditDialogRequest& request, ChangedCallback changed,
              ClosedCallback closed) override
    {
        if (m_open || refuseOpen) {
            ++refusedOpens;
            return false;
        }
        requests.push_back(request);
        m_open = true;
        m_text = request.text;
        m_changed = std::move(changed);
        m_closed = std::move(closed);
        return true;
    }
    bool isOpen() const override { return m_open; }
    const std::string& text() const override { return m_text; }
    void setText(const std::string& text) override
    {
        if (!m_open)
            return;
        writes.push_back(text);
        m_text = text;
        if (m_busy == 0)
            report();
    }
    void close(int result) override
    {
        if (!m_open)
            return;
        ClosedCallback closed = std::move(m_closed);
        m_open = false;
        m_changed = nullptr;
        if (closed)
            closed(result);
    }
    void abandon() override
    {
        m_open = false;
        m_changed = nullptr;
        m_closed = nullptr;
        ++abandoned;
    }

    // The user replaces the field's text (one keystroke's worth of change).
    void type(const std::string& text)
    {
        if (!m_open)
            return;
        m_text = text;
        report();
    }
    void confirm() { close(kResultOk); }
    void cancel() { close(kResultCancel); }

    bool refuseOpen = false;
    int refusedOpens = 0;
    int abandoned = 0;
    std::vector<engine2d::ui::EditDialogRequest> requests;
    std::vector<std::string> writes;  // texts the program set while open

private:
    void report()
    {
        if (!m_changed)
            return;
        ChangedCallback changed = m_changed;
        const std::string text = m_text;
        ++m_busy;
        changed(text);
        --m_busy;
    }

    bool m_open = false;
    int m_busy = 0;
    std::string m_text;
    ChangedCallback m_changed;
    ClosedCallback m_closed;
};

}  // namespace uitest
