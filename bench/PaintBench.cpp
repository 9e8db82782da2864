// Repaint cost of the editor (vexla_bench --paint): for each page and world, 300 full repaints of
// the editor at 1003 x 758 (stored scale 0.85) with JUCE's software renderer, a poll between
// frames and lively state, and the share of the flower alone (its petals built and stroked with
// the same gradient layout and kept storage, into an image of the same size). Needs a display (Xvfb is enough).

#include "BenchParts.h"

#include "editor/Editor.h"
#include "editor/SurfacePaint.h"
#include "engine/Chop.h"
#include "processor/Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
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

// One full repaint of the editor (a function of its own so that a profiler can collect only this).
[[gnu::noinline]] void repaintEditor(juce::Component& editor, juce::Graphics& g)
{
    editor.paintEntireComponent(g, true);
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

namespace
{
struct PageRow
{
    const char* page;
    int uiPage;
    bool space, chop;
};

constexpr PageRow pageRows[] { { "COLOR", 0, false, false }, { "GRAINS", 1, false, false },
                               { "SPACE", 0, true, false }, { "CHOP", 0, false, true } };

std::unique_ptr<ZindoVexlaProcessor> makeProcessor(const PageRow& row, bool dark, float scale)
{
    auto processor = std::make_unique<ZindoVexlaProcessor>();
    processor->uiPage.store(row.uiPage);
    processor->uiSpace.store(row.space);
    processor->uiChop.store(row.chop);
    processor->uiScale.store(scale);
    processor->setParameterValue("morph", dark ? 1.0f : 0.0f);
    processor->setParameterValue("colour", 0.94f);
    return processor;
}

// Reference pictures for checking that a change to the drawing keeps every pixel: for each page,
// world and scale 0.7 / 0.85 / 1.3, the whole editor after a few polls of the same lively state
// on a stepped clock (so the flower's phase is the same in every run), plus the surface's own
// drawing at scale 1. Each is written as raw ARGB bytes (.argb, compare with cmp) and as a PNG.
int dumpPictures(const juce::File& folder)
{
    folder.createDirectory();
    const auto write = [&](const juce::Image& image, const juce::String& name) {
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        juce::MemoryBlock bytes;
        for (int y = 0; y < image.getHeight(); ++y)
            bytes.append(data.getLinePointer(y), (size_t) (image.getWidth() * data.pixelStride));
        folder.getChildFile(name + ".argb").replaceWithData(bytes.getData(), bytes.getSize());
        folder.getChildFile(name + ".png").deleteFile();
        juce::FileOutputStream out(folder.getChildFile(name + ".png"));
        juce::PNGImageFormat().writeImageToStream(image, out);
    };
    for (const auto& row : pageRows)
        for (bool dark : { false, true })
            for (float scale : { 0.7f, 0.85f, 1.3f })
            {
                auto processor = makeProcessor(row, dark, scale);
                auto editor = std::make_unique<ZindoVexlaEditor>(*processor);
                editor->setSize(juce::roundToInt(1180.0f * scale), juce::roundToInt(892.0f * scale));
                auto& surface = editor->getSurface();
                double now = 1000.0;
                surface.clock = [&now] { return now; };
                const juce::String stem = juce::String(row.page).toLowerCase() + (dark ? "_dark_" : "_bright_")
                                          + juce::String(juce::roundToInt(scale * 100.0f));
                for (int frame = 0; frame <= 37; ++frame)
                {
                    lively(*processor, frame);
                    now += 16.0;
                    surface.timerCallback();
                    if (frame != 3 && frame != 37)
                        continue;
                    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true,
                                      juce::SoftwareImageType());
                    {
                        juce::Graphics g(image);
                        editor->paintEntireComponent(g, true);
                    }
                    write(image, "editor_" + stem + "_f" + juce::String(frame));
                    if (scale == 0.85f)
                    {
                        juce::Image own(juce::Image::ARGB, 1180, 892, true, juce::SoftwareImageType());
                        {
                            juce::Graphics g(own);
                            surface.paint(g);
                        }
                        write(own, "surface_" + stem + "_f" + juce::String(frame));
                    }
                }
                editor.reset();
            }
    return 0;
}
} // namespace

// Options: --frames F (repaints per page and world, default 300), --page NAME (only that page),
// --dump DIR (write the reference pictures instead of timing).
int runPaintBench(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    int frames = 300;
    juce::String onlyPage;
    for (int a = 0; a + 1 < argc; a += 2)
    {
        const juce::String option = argv[a], value = argv[a + 1];
        if (option == "--frames")
            frames = juce::jlimit(1, 100000, value.getIntValue());
        else if (option == "--page")
            onlyPage = value.toUpperCase();
        else if (option == "--dump")
            return dumpPictures(juce::File::getCurrentWorkingDirectory().getChildFile(value));
        else
        {
            std::printf("unknown paint option %s\n", option.toRawUTF8());
            return 2;
        }
    }

    std::printf("%-8s %-7s %9s %9s %9s %12s\n", "page", "world", "median", "p99", "worst", "flower med");
    for (const auto& row : pageRows)
        for (bool dark : { false, true })
        {
            if (onlyPage.isNotEmpty() && onlyPage != row.page)
                continue;
            auto processor = makeProcessor(row, dark, 0.85f);
            auto editor = std::make_unique<ZindoVexlaEditor>(*processor);
            editor->setSize(1003, 758);
            juce::Image image(juce::Image::ARGB, 1003, 758, true, juce::SoftwareImageType());
            std::vector<double> whole, flower;
            for (int frame = 0; frame < frames; ++frame)
            {
                lively(*processor, frame);
                editor->getSurface().timerCallback();
                {
                    juce::Graphics g(image);
                    const auto start = Clock::now();
                    repaintEditor(*editor, g);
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
