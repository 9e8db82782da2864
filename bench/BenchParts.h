#pragma once

// The benchmark's sections that live in files of their own, called from Bench.cpp.

#include "engine/Wavetable.h"

void printUserAudioReadBench();                  // ReadBench.cpp
void printWavetableImportBench(int repeat);      // WavetableBench.cpp
zindoWave::ColorWaveTable benchImportedTable();  // WavetableBench.cpp
void printPresetBench();                         // PresetBench.cpp
int runPaintBench(int argc, char** argv);        // PaintBench.cpp
int runEditorCpuBench(int argc, char** argv);    // EditorCpuBench.cpp
