// One keystroke in the edit dialog until the labels are laid out again: the
// text-input dispatcher, the field's rules, the field label (a TrueType font),
// the change report and the box's own label.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/2d/Label.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/EditDialog.h"
#include "engine/ui/InWindowEditDialog.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

using namespace engine2d;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void ensureRenderer()
{
    static const bool once = [] {
        // Another benchmark of this binary may have set the renderer up first.
        if (DXRenderer::getInstance()->init(1280, 720, nullptr, std::make_unique<gfx::RecordingDevice>())) {
            DXRenderer::getInstance()->setFrameSize(1280, 720);
            Director::getInstance()->getRenderer()->initGLView();
        }
        return true;
    }();
    (void)once;
}

class QuietDelegate : public ui::EditBoxDelegate {
public:
    void returnPressed(ui::EditBox*) override {}
};

// Each iteration types one character and deletes it again: two keystrokes.
void BM_EditBoxKeystrokeToLaidOutLabel(benchmark::State& state)
{
    ensureRenderer();
    Director* director = Director::getInstance();
    director->setWinSize(Size(1280, 720));
    ui::EditBox* box = ui::EditBox::create(Size(1000, 100), "orb.png");
    if (!box) {
        state.SkipWithError("no edit box");
        return;
    }
    box->retain();
    QuietDelegate delegate;
    box->setDelegate(&delegate);
    box->setFontName(kFont);
    box->setFontSize(24);
    box->setText("PLAYER ONE CONTROLS");
    box->getImpl()->openKeyboard();
    if (!ui::EditDialog::shared()->isOpen()) {
        state.SkipWithError("the edit dialog did not open");
        box->release();
        return;
    }
    auto* dialog = dynamic_cast<ui::InWindowEditDialog*>(ui::EditDialog::shared());
    if (!dialog || !dialog->fieldLabel() || dialog->fieldLabel()->getLabelType() != LabelType::TTF) {
        state.SkipWithError("the field is not laid out in the TrueType font");
        ui::EditDialog::shared()->close(ui::EditDialog::kResultCancel);
        box->release();
        return;
    }
    IMEDispatcher* ime = IMEDispatcher::sharedDispatcher();
    for (auto _ : state) {
        ime->sendText("k", 1);
        ime->sendDeleteBackward();
        benchmark::DoNotOptimize(box->getText().size());
    }
    state.SetItemsProcessed(state.iterations() * 2);
    ui::EditDialog::shared()->close(ui::EditDialog::kResultCancel);
    box->release();
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_EditBoxKeystrokeToLaidOutLabel)->Unit(benchmark::kMicrosecond);

}  // namespace
