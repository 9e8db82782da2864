// Repaint cost of the editor (vexla_bench --paint): for each page and world, 300 full repaints of
// the editor at 1003 x 758 (stored scale 0.85) with JUCE's software renderer, a poll between
// frames and lively state, and the share of the flower alone (its petals built and stroked with
// the same gradient layout and kept storage, into an image of the same size). Needs a display (Xvfb is enough).

#include "editor/Editor.h"
#include "editor/SurfacePaint.h"
#include "engine/Chop.h"
#include "processor/Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures
{
    double median, p99, worst;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return { v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back() };
}

void lively(ZindoVexlaProcessor& p, int frame)
{
    p.inputActivity.store(0.5f);
    p.inputLevel.store(0.3f + 0.3f * std::sin((float) frame * 0.2f));
    p.outputLevel.store(0.3f + 0.3f * std::cos((float) frame * 0.17f));
    p.chopStep.store(frame % 16);
    p.chopLevel.store(0.8f);
    auto& cloud = p.engine.grains;
    for (size_t v = 0; v < 64; ++v)
    {
        cloud.viewLevel[v].store(0.5f);
        cloud.viewPosition[v].store(std::fmod(0.013f * (float) (v * 7 + (size_t) frame), 1.0f));
        cloud.viewAge[v].store(std::fmod(0.021f * (float) (v + (size_t) frame), 1.0f));
    }
    for (size_t i = 0; i < 512; ++i)
    {
        cloud.viewMin[i].store(-0.6f * std::abs(std::sin(0.05f * (float) i)));
        cloud.viewMax[i].store(0.6f * std::abs(std::sin(0.05f * (float) i)));
    }
    cloud.viewActive.store(64);
}

// The flower alone, as the surface draws it at COLOR 0.94.
double flowerFrame(juce::Graphics& g, int frame)
{
    const auto start = Clock::now();
    FlowerInputs in;
    in.cv = 0.94f;
    in.a = 0.5f;
    in.p = 0.009f * (float) frame;
    static juce::Path path, stroke;
    FlowerPetal points;
    juce::ColourGradient gradient(juce::Colours::black, 546.0f, 204.0f, juce::Colours::orange, 766.0f, 469.0f, false);
    gradient.addColour(0.35, juce::Colours::grey);
    gradient.addColour(0.56, juce::Colours::white.withAlpha(0.9f));
    gradient.addColour(0.76, juce::Colours::yellow);
    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    g.addTransform(juce::AffineTransform::scale(0.85f));
    for (int k = 0; k < flowerPetalCount; ++k)
    {
        flowerPetal(in, k, points);
        path.clear();
        path.startNewSubPath(points[0]);
        for (int j = 1; j < flowerPointCount; ++j)
            path.lineTo(points[(size_t) j]);
        path.closeSubPath();
        gradient.setColour(0, juce::Colours::black.interpolatedWith(juce::Colours::grey, (float) k / 55.0f));
        g.setGradientFill(gradient);
        juce::PathStrokeType(k % 6 == 0 ? 2.2f : 1.25f).createStrokedPath(stroke, path, {}, accuracy * 0.85f);
        g.fillPath(stroke);
    }
    return ms(Clock::now() - start);
}
} // namespace

int runPaintBench()
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Row
    {
        const char* page;
        int uiPage;
        bool space, chop;
    } pages[] { { "COLOR", 0, false, false }, { "GRAINS", 1, false, false }, { "SPACE", 0, true, false },
                { "CHOP", 0, false, true } };

    std::printf("%-8s %-7s %9s %9s %9s %12s\n", "page", "world", "median", "p99", "worst", "flower med");
    for (const auto& row : pages)
        for (bool dark : { false, true })
        {
            ZindoVexlaProcessor processor;
            processor.uiPage.store(row.uiPage);
            processor.uiSpace.store(row.space);
            processor.uiChop.store(row.chop);
            processor.uiScale.store(0.85f);
            processor.setParameterValue("morph", dark ? 1.0f : 0.0f);
            processor.setParameterValue("colour", 0.94f);
            auto editor = std::make_unique<ZindoVexlaEditor>(processor);
            editor->setSize(1003, 758);
            juce::Image image(juce::Image::ARGB, 1003, 758, true, juce::SoftwareImageType());
            std::vector<double> whole, flower;
            for (int frame = 0; frame < 300; ++frame)
            {
                lively(processor, frame);
                editor->getSurface().timerCallback();
                {
                    juce::Graphics g(image);
                    const auto start = Clock::now();
                    editor->paintEntireComponent(g, true);
                    whole.push_back(ms(Clock::now() - start));
                }
                juce::Graphics g(image);
                flower.push_back(flowerFrame(g, frame));
            }
            const auto w = figures(whole), f = figures(flower);
            std::printf("%-8s %-7s %7.2f ms %7.2f ms %7.2f ms %9.2f ms\n", row.page, dark ? "dark" : "bright", w.median,
                        w.p99, w.worst, f.median);
            editor.reset();
        }
    return 0;
}
