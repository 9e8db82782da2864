// The per-sample graph, run stage by stage over short runs of frames.
//
// Every stage reads only what earlier stages produced for the same frame, its own state, and the
// engine's rings, so a run of frames can pass through one stage before the next stage starts:
// each stage's state and code stay in cache for the run, and its loop is short. The one path back
// from the output to the input is the feedback delay, read at least trunc(0.1875 sr) frames after
// it was written; runs are never longer than that (see chunkLimit), so every read still finds
// what the frame-by-frame order would have left there. tick() is the frame-by-frame order itself
// (a run of one) and the tests hold process() to it bit for bit.

#include "engine/Engine.h"
#include "engine/EngineInline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace prism
{

using namespace graph;

Engine::Frame Engine::tick(float left, float right) noexcept
{
    FrameControls controls;
    controls.colourTarget = colourTarget;
    controls.macroScan = macroScan;
    controls.macroGlass = macroGlass;
    controls.macroBed = macroBed;
    controls.grainPosition = grains.positionOverride;
    controls.grainPositionOverridden = grains.positionOverridden;
    Frame out {};
    process(&left, &right, &controls, &out[0], &out[1], 1);
    return out;
}

void Engine::process(const float* left, const float* right, const FrameControls* controls, float* outLeft,
                     float* outRight, int frames) noexcept
{
    const int limit = std::clamp(chunkLimit, 1, chunkFrames);
    for (int start = 0; start < frames;)
    {
        const int n = std::min(frames - start, limit);
        runColour(left + start, right + start, controls + start, n);
        runTextures(controls + start, n);
        runSlicerAndSpace(controls + start, n);
        runOutput(outLeft + start, outRight + start, n);
        start += n;
    }
}

// Steps 1 to 10: retune, input, analysis, the colour layer's resonators, lattice and feedback read.
// In three passes: what comes before the resonator banks, each bank over the run, what follows.
void Engine::runColour(const float* left, const float* right, const FrameControls* controls, int n) noexcept
{
    // 1. Retune after note changes (notes change only between calls).
    if (retune)
        tune();

    int ringAt = ringIndex;
    int renormAt = renormCounter;

    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        colourTarget = controls[f].colourTarget;
        macroScan = controls[f].macroScan;

        // 2. Sanitise: non-finite input counts as silence, and input is limited to +-1e6 here once,
        //    so that no stage needs a guard of its own against overflowing input.
        const auto sanitise = [](float v) noexcept { return std::isfinite(v) ? clampf(v, -1.0e6f, 1.0e6f) : 0.0f; };
        const std::array<float, 2> in { sanitise(left[f]), sanitise(right[f]) };
        const float x = std::max(std::fabs(in[0]), std::fabs(in[1]));

        // 3. Analysis.
        {
            const float a = x > inputEnvelope ? envelopeAttack : envelopeRelease;
            inputEnvelope = a * inputEnvelope + (1.0f - a) * x;
        }
        peak = std::max(peak * peakDecay, x);
        average += (peak - average) * averageRate;
        {
            const float t = clampf(((peak - average) / (peak + 0.003f) - 0.16f) * 2.25f, 0.0f, 1.0f);
            const float s = t * t * (3.0f - 2.0f * t);
            transientLevel += (s - transientLevel) * (s > transientLevel ? transientRise : transientFall);
        }
        const auto ri = static_cast<size_t>(ringAt);
        k.ring = ringAt;
        k.duckD = duckRing[ri];
        k.transD = transientRing[ri];
        k.envD = envelopeRing[ri];
        transientRing[ri] = transientLevel;
        envelopeRing[ri] = inputEnvelope;
        duckRing[ri] = 1.0f - transientDuck.getNextValue() * transientLevel;

        // 4. Colour smoother.
        {
            // The processor's per-sample COLOR value, held inside its range like the settings.
            double target = colourTarget;
            if (! std::isfinite(target))
                target = settings.colour;
            target = std::clamp(target, 0.0, 1.0);
            if (std::fabs(target - colour) < 1e-6)
                colour = target;
            else
                colour += (target - colour) * colourCoef;
        }
        const auto q = static_cast<float>(colour);
        k.sc = q * (1.5f - 0.5f * q);

        // 5. Ramps.
        const float mix = mixRamp.getNextValue();
        const float active = activeRamp.getNextValue();
        const float lowCoef = lowcutCoef.getNextValue();
        k.width = widthRamp.getNextValue();
        k.gain = outputGain.getNextValue();
        k.spectral = spectralRamp.getNextValue();
        k.motion = motionRamp.getNextValue();
        k.mixActive = mix * active;

        // 6. Motion LFO.
        lfoPhase += lfoStep;
        if (lfoPhase >= 1.0)
            lfoPhase -= 1.0;
        k.lfoAngle = twoPi * static_cast<float>(lfoPhase);

        // 8. Colour table position and readers (7, the make-up gain, needs the banks' last frame).
        const float position = clamp01(colorWavePosition.getNextValue() + macroScan);
        k.fade = colorWaveFade.getNextValue();
        k.tableInUse = colorWave != nullptr || previousColorWave != nullptr;
        k.hadTable = hadColorWave;
        k.current = ColorWaveFrame(colorWave, position);
        k.previous = ColorWaveFrame(previousColorWave, position);
        k.renorm = renormAt == 0;

        // 10. Table bookkeeping, for the next frame's readers.
        hadColorWave = k.tableInUse;
        if (colorWaveFade.getRemainingSteps() == 0)
            previousColorWave = nullptr;

        // 9. Per channel, up to the banks' excitation. The latency rings give their 2048-frame-old
        //    values before this frame's are written.
        std::array<float, 2> resD {};
        for (size_t c = 0; c < 2; ++c)
        {
            lowBand[c] += (in[c] - lowBand[c]) * lowCoef;
            const float low = lowBand[c];
            k.hp[c] = in[c] - low;

            auto& ring = rings[c];
            k.lowD[c] = ring[lowRing][ri];
            k.hpD[c] = ring[highRing][ri];
            resD[c] = ring[resonatorRing][ri];
            k.oscD[c] = ring[oscillatorRing][ri];
            k.dryD[c] = k.lowD[c] + k.hpD[c];
            ring[lowRing][ri] = low;
            ring[highRing][ri] = k.hp[c];
        }

        // Saturated over the whole run below.
        float* shaped4 = colourSaturation.data() + 4 * f;
        shaped4[0] = 3.0f * k.hp[0];
        shaped4[1] = 3.0f * k.hp[1];
        shaped4[2] = 7.0f * resD[0];
        shaped4[3] = 7.0f * resD[1];

        ringAt = (ringAt + 1) & ringMask;
        renormAt = (renormAt + 1) & 31;
    }

    renormCounter = renormAt;
    ringIndex = ringAt;

    fastTanhRun(colourSaturation.data(), 4 * n, wideSaturators);
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        const float* shaped4 = colourSaturation.data() + 4 * f;
        for (size_t c = 0; c < 2; ++c)
        {
            k.excitation[c] = 0.6f * k.hp[c] + 0.18f * shaped4[c];
            k.shapedRes[c] = shaped4[2 + c];
        }
    }

    // The two banks, each over the whole run: a bank's slots stay in cache from frame to frame.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = static_cast<size_t>(ch);
        auto& bank = resonators[c];
        SlotFrame frame;
        frame.path = slotPath;
        frame.keep = glideKeep;
        frame.rotorKeep = rotorGlideKeep;
        frame.attack = resonatorAttack;
        frame.release = releaseCoef;
        for (int f = 0; f < n; ++f)
        {
            auto& k = carry[static_cast<size_t>(f)];
            frame.renorm = k.renorm;
            frame.tableInUse = k.tableInUse;
            frame.hadTable = k.hadTable;
            frame.fade = k.fade;
            float resonatorSum = 0.0f, oscillatorSum = 0.0f;
            processResonators(bank, k.excitation[c], frame, k.current, k.previous, resonatorSum, oscillatorSum);
            k.resonatorSum[c] = resonatorSum;
            k.oscillatorSum[c] = oscillatorSum;
        }
    }

    // The lattices, each over the whole run.
    for (size_t c = 0; c < 2; ++c)
    {
        auto& lattice = lattices[c];
        for (int f = 0; f < n; ++f)
        {
            auto& k = carry[static_cast<size_t>(f)];
            k.lattice[c] = lattice.tick(k.hp[c]);
        }
    }

    const int length = static_cast<int>(feedbackDelay[0].size());
    int feedbackAt = feedbackIndex;
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        const auto ri = static_cast<size_t>(k.ring);
        const float sc = k.sc, spectral = k.spectral, motion = k.motion;

        // 7. Oscillator make-up gain from the previous frame's powers.
        {
            const float p = inputPower[0] + inputPower[1];
            const float qq = oscPower[0] + oscPower[1];
            const float r = std::sqrt((p + 1e-8f) / (qq + 1e-8f));
            const float g = 1.0f + (r < 0.7f ? -0.3f : std::min(r, 5.7f) - 1.0f) * p / (p + 2e-7f);
            // The make-up gain lands on its target (exactly 1 in silence) instead of stalling short.
            makeup = glideStep(makeup, g, makeupGlide, 1.0 - static_cast<double>(makeup > g ? makeupFall : makeupRise));
        }

        std::array<float, 2> wet {};
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto c = static_cast<size_t>(ch);
            const float hp = k.hp[c];
            float oscillatorSum = k.oscillatorSum[c];

            inputPower[c] = powerCoef * inputPower[c] + (1.0f - powerCoef) * hp * hp;
            oscPower[c] = powerCoef * oscPower[c] + (1.0f - powerCoef) * oscillatorSum * oscillatorSum;
            oscillatorSum *= makeup;

            auto& ring = rings[c];
            ring[resonatorRing][ri] = k.resonatorSum[c];
            ring[oscillatorRing][ri] = oscillatorSum;

            const float L = k.lattice[c];

            const float m = 1.0f + 0.35f * motion * std::sin(k.lfoAngle + static_cast<float>(ch) * k.width * 1.7f);

            wet[c] = ((1.15f * L + 0.62f * k.oscD[c]) * spectral
                      + (1.25f * k.oscD[c] + 0.48f * k.shapedRes[c]) * (1.0f - spectral)) * m * sc
                   + k.hpD[c] * (1.0f - sc);
        }

        // Feedback delay: read and tone now. The lines take their saturated input at the soft clip
        // of the output stage, which saturates it together with the output: nothing reads the
        // lines in between.
        k.feedbackIn = {};
        if (length > 0)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                const auto& line = feedbackDelay[c];
                int readIndex = feedbackAt - (c == 0 ? feedbackDelayLeft : feedbackDelayRight);
                if (readIndex < 0)
                    readIndex += length;
                feedbackTone[c] += (line[static_cast<size_t>(readIndex)] - feedbackTone[c]) * 0.24f;
                k.feedbackIn[c] = 0.35f * wet[c] + 0.48f * motion * feedbackTone[c];
            }
        }

        const float guard = 1.0f - 0.6f * motion * clampf(2.5f * k.envD, 0.0f, 1.0f);
        for (size_t c = 0; c < 2; ++c)
        {
            const float colourOut = k.lowD[c] + wet[c] + 0.38f * motion * feedbackTone[c] * guard;
            k.send[c] = colourOut - k.lowD[c];
        }

        if (++feedbackAt >= length)
            feedbackAt = 0;   // (an unprepared engine has empty lines and stays at 0)
    }
}

// Steps 11 to 13: colour layer, material imprint, granular section and texture stage, each over
// the whole run.
void Engine::runTextures(const FrameControls* controls, int n) noexcept
{
    const bool notesHeld = noteTotal > 0;

    // 11. Colour layer and material imprint.
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        k.layer = layerGrains.tick({ 0.0f, 0.0f }, k.envD, notesHeld);
    }
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        const float A = layerRamp.getNextValue();
        const float M = materialMix.getNextValue();
        const auto imprint = M > 0.0f ? material.tick(k.send) : k.send;
        for (size_t c = 0; c < 2; ++c)
            k.combined[c] = k.send[c] + k.sc * A * ((1.0f - M) * k.layer[c] + M * (imprint[c] - k.send[c]));
    }

    // 12. Granular section.
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        grains.positionOverride = controls[f].grainPosition;
        grains.positionOverridden = controls[f].grainPositionOverridden;
        k.grains = grains.tick(k.combined, k.envD, notesHeld);
    }

    // 13. Texture stage.
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        k.tex = creative.tick(k.grains, k.envD);
    }
}

// Steps 14 to 18: slicer, its colour stage, ambience bed, colour echo and space section, each over
// the whole run.
void Engine::runSlicerAndSpace(const FrameControls* controls, int n) noexcept
{
    // The slicer colour stage's tone follower is tuned at 48 kHz.
    const float toneRateScale = 48000.0f / static_cast<float>(sampleRate);

    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        macroGlass = controls[f].macroGlass;
        const auto& tex = k.tex;
        const auto& hpD = k.hpD;

        // 14. Slicer.
        k.cut = chop.tick(hpD, k.lowD, k.transD);
        const ChopOutput& R = k.cut;

        // 15. Slicer colour stage.
        k.shaped = tex;
        k.sliced = tex;
        if (R.mix > 0.0f)
        {
            const float punch = R.punch * cutPunch;
            const float glass = R.glass * clampf(cutGlass + macroGlass, 0.0f, 1.0f);
            const float tear = R.tear * cutTear;
            const float t = R.tone;
            const ColorWaveFrame glassReader(glassWave, t);
            const float kt = clampf(toneRateScale * (0.32f * t + 0.05f), 0.01f, 0.65f);
            const float c0 = glassReader.read(3, 0.5f, 0.0f);
            for (size_t c = 0; c < 2; ++c)
            {
                cutTone[c] += (tex[c] - cutTone[c]) * kt;
                const float tone = cutTone[c];
                const float h = tex[c] - tone;

                const float punchTarget = hpD[c] + t * t * (0.93f * tone - hpD[c]);

                const float y = fastTanh((4.0f * t + 3.8f) * h);
                const float g = glassReader.read(3, 0.48f * y + 0.5f, std::fabs(y) * y);
                const float glassTarget = 0.46f * h + 0.39f * (g - c0);

                const float z = fastTanh((tex[c] + 0.42f * h) * (12.0f * (1.0f - t) + 4.0f));
                const float tearTarget = 0.22f * h + 0.48f * z - 0.22f * std::sin((2.2f * (1.0f - t) + 3.0f) * z);

                k.shaped[c] = tex[c] + punch * (punchTarget - tex[c]) + glass * (glassTarget - tex[c])
                            + tear * (tearTarget - tex[c]);
                k.sliced[c] = k.shaped[c] * (1.0f + R.mix * (R.color - 1.0f));
            }
        }
    }

    // 16. Ambience bed. Without a bed, once settled, the first frame stands for the run.
    const int bedFrames = skipIdle && ambience.idle() ? std::min(n, 1) : n;
    for (int f = 0; f < bedFrames; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        k.ambSend = 0.0f;
        k.amb = ambience.tick(std::max(std::fabs(k.dryD[0]), std::fabs(k.dryD[1])), k.envD, k.ambSend,
                              clampf(1.0f + controls[f].macroBed, 0.0f, 2.0f));
    }
    for (int f = bedFrames; f < n; ++f)
    {
        carry[static_cast<size_t>(f)].amb = carry[0].amb;
        carry[static_cast<size_t>(f)].ambSend = carry[0].ambSend;
    }
    if (n > 0)
        macroBed = controls[n - 1].macroBed;

    // 17. Colour echo: off and settled, it only records.
    if (skipIdle && echo.idle())
    {
        for (int f = 0; f < n; ++f)
        {
            auto& k = carry[static_cast<size_t>(f)];
            echo.record(k.sliced);
            k.echoOut = { 0.0f, 0.0f };
        }
    }
    else
    {
        for (int f = 0; f < n; ++f)
        {
            auto& k = carry[static_cast<size_t>(f)];
            k.echoOut = echo.tick(k.sliced);
        }
    }

    // 18. Space section.
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        k.spaceOut = space.tick({ k.sliced[0] + k.ambSend * k.amb[0], k.sliced[1] + k.ambSend * k.amb[1] });
    }
}

// Steps 19 to 25: duck, tails, width, the output's soft clip (which also saturates the feedback
// lines' input), the sliced output and the monitor buses.
void Engine::runOutput(float* outLeft, float* outRight, int n) noexcept
{
    const int length = static_cast<int>(feedbackDelay[0].size());

    // Up to the soft clip, whose four saturators per frame run over the whole run at once.
    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        const ChopOutput& R = k.cut;

        // 19. Duck and tail peak.
        const float dg = k.duckD;
        const float dg2 = 0.16f * dg + 0.84f;
        outputPeak = std::max(outputPeak, std::max(std::fabs(k.spaceOut[0]), std::fabs(k.spaceOut[1])) * dg2
                                              * k.mixActive * k.gain * (1.0f + R.mix * (R.tail - 1.0f)));

        // 20. Tails and main.
        std::array<float, 2> main;
        for (size_t c = 0; c < 2; ++c)
        {
            k.tails[c] = (k.echoOut[c] + k.spaceOut[c]) * dg2;
            main[c] = (k.tex[c] - k.hpD[c]) * dg + k.tails[c];
        }

        // 21. Width.
        k.w = 1.3f * k.width + 0.35f;
        const auto wide = widen(main, k.w);

        // 22. Full output: the dry path always passes at unity (the clip's input).
        float* clip4 = outputSaturation.data() + 4 * f;
        clip4[0] = wide[0] / 1.6f;
        clip4[1] = wide[1] / 1.6f;
        clip4[2] = k.feedbackIn[0];
        clip4[3] = k.feedbackIn[1];
    }

    fastTanhRun(outputSaturation.data(), 4 * n, wideSaturators);

    for (int f = 0; f < n; ++f)
    {
        auto& k = carry[static_cast<size_t>(f)];
        const ChopOutput& R = k.cut;
        const auto& hpD = k.hpD;
        const auto& lowD = k.lowD;
        const auto& dryD = k.dryD;
        const auto& amb = k.amb;
        const float mixActive = k.mixActive;
        const float gain = k.gain;
        const float dg = k.duckD;
        const float* clip4 = outputSaturation.data() + 4 * f;

        // 22. Full output, after the clip; the feedback lines take their saturated input.
        if (length > 0)
            for (size_t c = 0; c < 2; ++c)
                feedbackDelay[c][static_cast<size_t>(feedbackIndex)] = clip4[2 + c];
        std::array<float, 2> full;
        for (size_t c = 0; c < 2; ++c)
            full[c] = ((1.6f * clip4[c] + amb[c]) * mixActive + dryD[c]) * gain;

        // 23. Sliced output.
        if (R.mix > 0.0f && mixActive > 0.0f)
        {
            std::array<float, 2> dShaped;
            for (size_t c = 0; c < 2; ++c)
                dShaped[c] = dg * (k.shaped[c] - hpD[c]);
            const auto a = widen(dShaped, k.w);
            const auto b = widen(k.tails, k.w);
            const float rawColor = R.raw + R.color;
            const float lowKeep = (1.0f - rawColor) * R.sub + rawColor;
            for (size_t c = 0; c < 2; ++c)
            {
                const float X = R.ghost.high[c] + (1.0f - R.sub) * R.ghost.low[c] + lowKeep * lowD[c] + R.raw * hpD[c]
                              + R.color * (softClip(a[c]) + hpD[c]) + R.tail * softClip(b[c]) + amb[c];
                const float slicedFull = (mixActive * (X - dryD[c]) + dryD[c]) * gain;
                full[c] += R.mix * (slicedFull - full[c]);
            }
        }

        // 24. Feedback index (the rings' and the renormalisation's moved in the colour run).
        if (++feedbackIndex >= length)
            feedbackIndex = 0;   // (an unprepared engine has empty lines and stays at 0)

        // 25. Monitor buses, all after the output gain.
        std::array<float, 2> reference, colourBus, ambienceBus, tailsBus;
        for (size_t c = 0; c < 2; ++c)
        {
            reference[c] = dryD[c] * gain;
            colourBus[c] = (k.combined[c] - hpD[c]) * dg * gain;
            ambienceBus[c] = amb[c] * gain;
            tailsBus[c] = k.tails[c] * gain;
        }
        const auto out = monitor.tick(full, reference, colourBus, ambienceBus, tailsBus, settings.bypass);
        outLeft[f] = out[0];
        outRight[f] = out[1];
    }
}

} // namespace prism
