// Compiled into each deliverable with its own ZINDO_VEXLA_MIDI_INPUT: the player and the VST3
// plug-in take MIDI input, the Audio Unit effect does not.
#include "Processor.h"

#ifndef ZINDO_VEXLA_MIDI_INPUT
 #error "ZINDO_VEXLA_MIDI_INPUT must be defined by the deliverable"
#endif

bool ZindoVexlaProcessor::midiInputWanted() noexcept
{
    return ZINDO_VEXLA_MIDI_INPUT != 0;
}
