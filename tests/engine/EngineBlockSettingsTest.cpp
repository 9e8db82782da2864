// Settings handed over every block: the targets that need a library exp or pow (low-protect
// corner, output gain, slot release, the colour echo's Patina filters) are worked out again only
// when their settings or the rate change. An engine that works every one of them out afresh on
// every block must sound the same, bit for bit, through changes of each setting and of the rate.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using enginetest::Stereo;

// Forgets every remembered target, so the next setSettings works them all out from the settings.
void forget(prism::Engine& e)
{
    e.lowcutTarget.valid = false;
    e.outputTarget.valid = false;
    e.releaseTarget.valid = false;
    e.echo.patinaMaterial = -1;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Step
{
    const char* name;
    std::function<void(prism::Settings&)> change;
    double rate = 0.0;   // non-zero: prepare at this rate before the step
};

TEST(EngineBlockSettings, RememberedTargetsSoundTheSameAsTargetsWorkedOutEveryBlock)
{
    const Step steps[] {
        { "defaults", [](prism::Settings&) {} },
        { "lowcut 40 Hz", [](prism::Settings& s) { s.lowcut = 40.0f; } },
        { "lowcut 500 Hz", [](prism::Settings& s) { s.lowcut = 500.0f; } },
        { "output 0 dB", [](prism::Settings& s) { s.output = 0.0f; } },
        { "output -0 dB", [](prism::Settings& s) { s.output = -0.0f; } },
        { "output +12 dB", [](prism::Settings& s) { s.output = 12.0f; } },
        { "output silent", [](prism::Settings& s) { s.output = -120.0f; } },
        { "output back to -6 dB", [](prism::Settings& s) { s.output = -6.0f; } },
        { "Wood, long decay", [](prism::Settings& s) { s.material = 1.0f; s.decay = 1.0f; } },
        { "Metal", [](prism::Settings& s) { s.material = 2.0f; } },
        { "Membrane, no decay", [](prism::Settings& s) { s.material = 3.0f; s.decay = 0.0f; } },
        { "material 3.7", [](prism::Settings& s) { s.material = 3.7f; } },
        { "echo on", [](prism::Settings& s) { s.colorEcho = 1.0f; s.echoStyle = 1; } },
        { "44.1 kHz", [](prism::Settings&) {}, 44100.0 },
        { "Crystal at 44.1 kHz", [](prism::Settings& s) { s.material = 0.0f; s.lowcut = 180.0f; } },
        { "96 kHz", [](prism::Settings& s) { s.decay = 0.3f; }, 96000.0 },
        { "back to 48 kHz", [](prism::Settings& s) { s.output = -3.0f; }, 48000.0 },
    };

    auto remembered = std::make_unique<prism::Engine>();
    auto afresh = std::make_unique<prism::Engine>();
    prism::Settings s;
    for (auto* e : { remembered.get(), afresh.get() })
    {
        e->setSettings(s, true);
        e->prepare(48000.0);
    }

    const Stereo in = enginetest::noise(48000, 0.3f, 7);
    const int block = 64;
    size_t pos = 0;
    for (const auto& step : steps)
    {
        step.change(s);
        if (step.rate > 0.0)
            for (auto* e : { remembered.get(), afresh.get() })
                e->prepare(step.rate);

        // A quarter second per step, so every ramp and glide reaches its target.
        for (int b = 0; b < 12000 / block; ++b)
        {
            remembered->setSettings(s, false);
            forget(*afresh);
            afresh->setSettings(s, false);
            for (int i = 0; i < block; ++i, pos = (pos + 1) % in.size())
            {
                remembered->colourTarget = afresh->colourTarget = s.colour;
                const auto a = remembered->tick(in.left[pos], in.right[pos]);
                const auto c = afresh->tick(in.left[pos], in.right[pos]);
                ASSERT_EQ(bitsOf(a[0]), bitsOf(c[0])) << step.name;
                ASSERT_EQ(bitsOf(a[1]), bitsOf(c[1])) << step.name;
            }
        }

        EXPECT_EQ(bitsOf(remembered->releaseCoef), bitsOf(afresh->releaseCoef)) << step.name;
        EXPECT_EQ(bitsOf(remembered->lowcutCoef.getTargetValue()), bitsOf(afresh->lowcutCoef.getTargetValue())) << step.name;
        EXPECT_EQ(bitsOf(remembered->outputGain.getTargetValue()), bitsOf(afresh->outputGain.getTargetValue())) << step.name;
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(bitsOf(remembered->echo.patinaCoefs[k].getTargetValue()),
                      bitsOf(afresh->echo.patinaCoefs[k].getTargetValue())) << step.name << " tap " << k;
    }

    // The remembered values are the formulas' own.
    const double sr = 48000.0;
    EXPECT_EQ(remembered->lowcutCoef.getTargetValue(),
              1.0f - std::exp(-6.2831855f * s.lowcut / static_cast<float>(sr)));
    EXPECT_EQ(remembered->outputGain.getTargetValue(), std::pow(10.0f, 0.05f * -3.0f));
    EXPECT_EQ(remembered->releaseCoef,
              static_cast<float>(std::exp(-1.0 / (sr * 1.0f * (0.2f * s.decay + 0.022f)))));
}

} // namespace
