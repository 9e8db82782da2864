// The render behind BankRender.h. This file is compiled twice: here with the engine of the
// ordinary build, and in tests/CMakeLists.txt with the plain-loop engine, where the build renames
// the engine's namespaces and this function.

#include "BankRender.h"

#include "engine/ColorWave.h"
#include "engine/Resonators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#ifndef VEXLA_BANK_RENDER
 #define VEXLA_BANK_RENDER renderVectorBank
#endif

namespace bankrender
{
namespace
{
// A slot tuned to w radians per sample with pole radius r, its glides on their targets.
prism::Resonator tunedSlot(float w, float r, float level, int mipLevel)
{
    const float sw = std::sin(w), cw = std::cos(w);
    const float a = sw / 4.8f, d = 1.0f / (1.0f + a);
    prism::Resonator s;
    s.a1 = s.a1Target = 2.0f * r * cw;
    s.a2 = s.a2Target = -r * r;
    s.gain = s.gainTarget = level != 0.0f ? (1.0f - r) * 2.5f : 0.0f;
    s.b0 = s.b0Target = a * d;
    s.c1 = s.c1Target = -2.0f * cw * d;
    s.c2 = s.c2Target = (1.0f - a) * d;
    s.stepSin = s.stepSinTarget = sw;
    s.stepCos = s.stepCosTarget = cw;
    s.level = s.levelTarget = level;
    s.increment = s.incrementTarget = w / 6.2831855f;
    s.mipLevel = mipLevel;
    return s;
}

void appendRecords(const prism::ResonatorBank& bank, std::vector<float>& out)
{
    for (int i = 0; i < prism::ResonatorBank::size; ++i)
    {
        const prism::Resonator r = bank.get(i);
        float fields[29];
        static_assert(sizeof(fields) == sizeof(r), "the record is its float fields and the level");
        std::memcpy(fields, &r, sizeof(r));
        out.insert(out.end(), fields, fields + 29);
    }
}
} // namespace

std::vector<float> VEXLA_BANK_RENDER(int loop, int& packedFrames)
{
    auto bank = std::make_unique<prism::ResonatorBank>();
    const int sounding[] { 33, 40, 45, 52, 57, 60, 64, 67 };
    for (int n = 0; n < 8; ++n)
        bank->set(sounding[n], tunedSlot(0.02f + 0.031f * static_cast<float>(n), 0.9993f, 0.4f + 0.05f * static_cast<float>(n), n % 4));
    // Ringing out: no level target, no excitation, each with its own decay.
    for (int n = 0; n < 6; ++n)
    {
        auto s = tunedSlot(0.05f + 0.04f * static_cast<float>(n), 0.993f + 0.0008f * static_cast<float>(n), 0.0f, 0);
        s.y1 = 0.3f;
        s.y2 = 0.25f;
        s.sine = 0.6f;
        s.cosine = 0.8f;
        bank->set(1 + 3 * n, s);
    }
    bank->targetsChanged();

    prism::SlotPath path = prism::SlotPath::plain;
    if (loop == 1 && prism::slotPathAvailable(prism::SlotPath::sse2))
        path = prism::SlotPath::sse2;
    if (loop == 2 && prism::slotPathAvailable(prism::SlotPath::avx2))
        path = prism::SlotPath::avx2;

    const prism::ColorWaveTable* table = prism::factoryColorWave(1);
    const prism::ColorWaveFrame none(nullptr, 0.0f);
    constexpr int frames = 9000;
    std::vector<float> out;
    out.reserve(2 * frames + 3 * 128 * 29);
    std::uint32_t x = 777u;
    bool hadTable = false;
    packedFrames = 0;
    for (int f = 0; f < frames; ++f)
    {
        if (f == 3000)
        {
            // Retuned: the resonator glides to its new pitch, the table phase's increment too.
            auto s = bank->get(45);
            const auto t = tunedSlot(0.09f, 0.9991f, 0.5f, 5);
            s.a1Target = t.a1Target;
            s.b0Target = t.b0Target;
            s.c1Target = t.c1Target;
            s.stepSinTarget = t.stepSinTarget;
            s.stepCosTarget = t.stepCosTarget;
            s.incrementTarget = t.incrementTarget;
            s.mipLevel = t.mipLevel;
            bank->set(45, s);
            bank->targetsChanged();
        }
        if (f == 4000 || f == 6700)
            appendRecords(*bank, out);   // read while packed
        if (f == 4500)
        {
            // A note ends: the slot's level glides to 0 and it rings out.
            auto s = bank->get(57);
            s.levelTarget = 0.0f;
            s.gainTarget = 0.0f;
            bank->set(57, s);
            bank->targetsChanged();
        }

        if (f == 6500)
        {
            // Only the increment moves: the chunk settles at once and the increment glides on.
            auto s = bank->get(60);
            s.incrementTarget *= 1.5f;
            bank->set(60, s);
            bank->targetsChanged();
        }
        if (f == 6800)
        {
            // Retuned in place the way the engine does it, through the slot arrays, while the
            // increment still glides.
            prism::ResonatorBank::retarget(bank->incrementTarget[60], bank->incrementGap[60],
                                           bank->incrementTarget[60] * 0.5f);
            bank->targetsChanged();
        }

        // No table, then one fading in (its first frame starts the phases from the rotors), away
        // again and back.
        const bool tableInUse = (f >= 1200 && f < 7000) || f >= 7600;
        const int since = f >= 7600 ? f - 7600 : f - 1200;
        const float fade = tableInUse ? std::min(1.0f, static_cast<float>(since) / 400.0f) : 1.0f;
        const prism::ColorWaveFrame current(tableInUse ? table : nullptr, f < 2000 ? 0.3f : 0.72f);

        prism::SlotFrame frame;
        frame.path = path;
        frame.keep = 0.95f;
        frame.rotorKeep = 0.98f;
        frame.attack = 0.9f;
        frame.release = 0.9995f;
        frame.renorm = f % 32 == 0;
        frame.tableInUse = tableInUse;
        frame.hadTable = hadTable;
        frame.fade = fade;
        hadTable = tableInUse;

        x = x * 1664525u + 1013904223u;
        const float e = (f / 1500) % 2 == 0 ? 0.3f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) : 0.0f;
        float y = 0.0f, o = 0.0f;
        prism::processResonators(*bank, e, frame, current, none, y, o);
        out.push_back(y);
        out.push_back(o);
        packedFrames += bank->packedActive ? 1 : 0;
    }
    appendRecords(*bank, out);
    return out;
}
} // namespace bankrender
