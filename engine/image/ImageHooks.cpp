#include "engine/image/ImageHooks.h"

#include "engine/image/TaskWorkerPool.h"
#include "engine/platform/FileUtils.h"

#include "engine/base/Scheduler.h"

#include <utility>

namespace engine2d::ImageHooks {

namespace {
std::function<float()> g_scale;
std::function<Scheduler*()> g_scheduler;
TextRasteriser g_rasteriser;
} // namespace

void setContentScaleFactorSource(std::function<float()> source) { g_scale = std::move(source); }
void setSchedulerSource(std::function<Scheduler*()> source)
{
    g_scheduler = std::move(source);
    if (!g_scheduler) {
        FileUtils::setAsyncExecutor(nullptr);
        return;
    }
    // The file utilities' asynchronous operations run on the pool's first
    // worker (the pool starts on the first of them) and come back through
    // the scheduler of the moment they were started.
    FileUtils::setAsyncExecutor([](FileUtils::AsyncWork work) {
        Scheduler* target = scheduler();
        TaskWorkerPool::getInstance()->worker(0).enqueue(
            [work = std::move(work), target] {
                std::function<void()> done = work();
                if (target)
                    target->queueUnnamedOperation(std::move(done));
            },
            [](void*) {}, nullptr, target);
    });
}
void setTextRasteriser(TextRasteriser rasteriser) { g_rasteriser = std::move(rasteriser); }

float contentScaleFactor() { return g_scale ? g_scale() : 1.0f; }
Scheduler* scheduler() { return g_scheduler ? g_scheduler() : nullptr; }
const TextRasteriser& textRasteriser() { return g_rasteriser; }

} // namespace engine2d::ImageHooks
