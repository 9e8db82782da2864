#include "Processor.h"

ZindoVexlaProcessor::ZindoVexlaProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

ZindoVexlaProcessor::~ZindoVexlaProcessor() = default;
