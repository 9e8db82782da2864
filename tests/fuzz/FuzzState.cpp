// libFuzzer entry for the saved-state reader: every input goes to one processor's loadState, and
// after each the processor must stay inside its ranges and what it saves must load again with
// the same values and members. AddressSanitizer shows any read outside the input's bytes.

#include "processor/StateKit.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return -1;

    // Built once: a processor per input would measure the constructor, not the reader.
    static auto* processor = new ZindoVexlaProcessor();
    static auto* other = new ZindoVexlaProcessor();

    const bool accepted = processor->loadState(data, static_cast<int>(size));

    // Accepted or not, the processor holds a state it took: what it saves now must be accepted
    // again and give the same raw values and members.
    auto fault = vexlatest::stateInvariantFault(*processor);
    if (fault.empty())
        fault = vexlatest::reloadFault(*processor, *other);
    if (! fault.empty() && accepted)
        fault = "after an accepted input: " + fault;
    if (! fault.empty())
    {
        std::fprintf(stderr, "state check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
