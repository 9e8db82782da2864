#include "processor/Processor.h"

// Called by JUCE's plug-in clients once per plug-in instance; the client owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZindoVexlaProcessor();
}
