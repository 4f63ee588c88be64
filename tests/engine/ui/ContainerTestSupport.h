#pragma once
// The scene fixture of the container tests. Containers make draw nodes,
// sprites and colour layers, whose program states live in a process-wide
// cache that only the Director's purge empties; with every node gone at the
// end of a test, the cache is emptied here so the leak check sees nothing
// left over.
#include "engine/renderer/GLProgramState.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace uitest {

class ContainerSceneTest : public WidgetSceneTest {
protected:
    void TearDown() override
    {
        WidgetSceneTest::TearDown();
        engine2d::GLProgramState::destroyCache();
    }
};

}  // namespace uitest
