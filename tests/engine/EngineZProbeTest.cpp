/*
 * Times a default-settings engine at 48 kHz on four seconds of noise, keeping the smallest thread
 * CPU time of three renders. It prints that time per second of audio and as a multiple of real
 * time, and asserts nothing.
 */
#include "EngineTestHelpers.h"
#include <gtest/gtest.h>
#include <ctime>
#include <cstdio>
using namespace enginetest;
static double cpuNow() { timespec t; clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
TEST(EngineZProbe, Speed)
{
    auto s = plainSettings();
    auto engine = makeEngine(s, 48000.0);
    const auto in = noise(48000 * 4, 0.3f, 2);
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
    auto t0 = cpuNow();
    auto out = render(*engine, in, s, { 512 });
    best = std::min(best, cpuNow() - t0);
    }
    std::printf("PROBE default: %.4f s CPU per s audio (%.1fx real time)\n", best / 4.0, 4.0 / best);
}
