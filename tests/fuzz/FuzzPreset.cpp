// libFuzzer entry for user preset files: each input becomes one file in a fresh folder, which the
// preset store lists and reads; every payload read goes to one processor's checked state reader.
// AddressSanitizer shows any read outside the file's bytes; the run's limits catch hangs and
// allocations sized from the file's contents.

#include "editor/PresetStore.h"
#include "processor/Processor.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once: a processor per input would measure the constructor, not the readers.
    static auto* processor = new ZindoVexlaProcessor();
    static const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getNonexistentChildFile("vexla-fuzz-preset", "", false);

    const auto folder = base.getNonexistentChildFile("run", "", false);
    if (! folder.createDirectory().wasOk())
        return 0;
    folder.getChildFile("input.zvpreset").replaceWithData(data, size);

    PresetStore store(folder);
    for (const auto& entry : store.list())
    {
        juce::MemoryBlock payload;
        if (store.read(entry, payload))
            processor->loadState(payload.getData(), static_cast<int>(payload.getSize()));
    }

    folder.deleteRecursively();
    return 0;
}
