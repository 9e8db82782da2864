// The program entry of the standalone player; everything else lives in Standalone.cpp so that the
// tests can link the player without it.
#include "standalone/Standalone.h"

START_JUCE_APPLICATION(ZindoVexlaApplication)
