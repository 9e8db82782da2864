#pragma once

// Keeps a sample store's loader thread busy until released, so that a test sees the state right
// after a load was asked for, whatever the machine's speed.

#include "engine/SampleStore.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vexlatest
{

class HeldLoader
{
public:
    explicit HeldLoader(prism::SampleStore& store)
    {
        // The job holds the event too: when the holder goes, the job may not have started yet,
        // or may still be waking from the wait, and an event destroyed under it hangs or crashes
        // the test program.
        store.pool.addJob([event = release] { event->wait(20000); });
    }
    ~HeldLoader() { release->signal(); }
    HeldLoader(const HeldLoader&) = delete;
    HeldLoader& operator=(const HeldLoader&) = delete;

    void let() { release->signal(); }

private:
    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent>(true);
};

} // namespace vexlatest
