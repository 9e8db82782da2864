#pragma once

// One resonator bank driven frame by frame through a fixed script, in each slot loop: the
// ordinary build's SSE2 and AVX2 loops, and the portable loop compiled a second time (in a
// namespace of its own) with VEXLA_ENGINE_PLAIN. The interface uses no engine types, so both
// copies can sit in one test program.

#include <vector>

namespace bankrender
{
// The script: eight slots sounding one or two to a chunk across five chunks, and six more that
// only ring out (no level target) and fall silent one by one; no table, then a table fading in
// from the rotors, a slot retuned with its increment gliding, a note ended mid-table, an increment
// retuned once through set and once in place through the slot arrays while it glides, the table
// taken away and brought back. Returns each frame's resonator and oscillator sums, then every
// slot's record (Resonator, field by field) read twice mid-script and once at the end.
// Loop: 1 SSE2, 2 AVX2 (ignored by the plain copy). `packedFrames`: frames after which the bank
// held its sounding slots packed.
std::vector<float> renderVectorBank(int loop, int& packedFrames);
std::vector<float> renderPlainBank(int loop, int& packedFrames);
} // namespace bankrender
