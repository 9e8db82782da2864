#include "editor/Editor.h"

#include "processor/Processor.h"

#include <cmath>

ZindoVexlaEditor::ZindoVexlaEditor(ZindoVexlaProcessor& p)
    : juce::AudioProcessorEditor(p), vexlaProcessor(p), surface(p)
{
    // Read before the resize limits are set: setting them lays the editor out at its smallest
    // size, and every layout records the scale it shows.
    const float stored = vexlaProcessor.uiScale.load();

    addAndMakeVisible(surface);
    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    if (auto* bounds = getConstrainer())
        bounds->setFixedAspectRatio(aspectRatio);

    surface.onScaleChosen = [this](float value) { setUiScale(value, true); };

    setUiScale(stored, true);
}

ZindoVexlaEditor::~ZindoVexlaEditor() = default;

float ZindoVexlaEditor::clampScale(float scale) noexcept
{
    if (! std::isfinite(scale))
        return defaultScale;
    return scale < minimumScale ? minimumScale : juce::jmin(scale, maximumScale);
}

void ZindoVexlaEditor::setUiScale(float scale, bool fitToScreen)
{
    scale = clampScale(scale);

    if (fitToScreen)
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            const auto area = display->userArea;
            const float fitWidth = (float) (area.getWidth() - screenMarginWidth) / (float) designWidth;
            const float fitHeight = (float) (area.getHeight() - screenMarginHeight) / (float) designHeight;
            scale = clampScale(juce::jmin(fitWidth, fitHeight, scale));
        }
    }

    setSize(juce::roundToInt((float) designWidth * scale), juce::roundToInt((float) designHeight * scale));
}

void ZindoVexlaEditor::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    if (width <= 0 || height <= 0)
        return;

    const float s = juce::jmin((float) width / (float) designWidth, (float) height / (float) designHeight);

    surface.setTransform(juce::AffineTransform::scale(s));
    surface.setBounds(0, 0, designWidth, designHeight);
    // The top-left in the surface's own unscaled units, so that it sits centred in the editor.
    surface.setTopLeftPosition(juce::roundToInt(((float) width - (float) designWidth * s) * 0.5f / s),
                               juce::roundToInt(((float) height - (float) designHeight * s) * 0.5f / s));

    vexlaProcessor.uiScale.exchange(s);
    surface.setScaleLabel(s);

    if (onSizeChanged)
        onSizeChanged(width, height);
}

void ZindoVexlaEditor::paint(juce::Graphics& g)
{
    // Shows only in the margins left when the editor's aspect differs from the surface's. The
    // surface starts its own painting by filling its whole area with the same opaque paper, so
    // the editor leaves out the part that the surface is sure to cover: a full-size fill less
    // per repaint. Two units are kept on every side, so that a pixel the surface's edge covers
    // only partly still gets the editor's paper first.
    const auto covered = getLocalArea(&surface, surface.getLocalBounds().toFloat()).reduced(2.0f);
    const int left = (int) std::ceil(covered.getX()), top = (int) std::ceil(covered.getY());
    const int right = (int) std::floor(covered.getRight()), bottom = (int) std::floor(covered.getBottom());
    if (surface.isVisible() && right > left && bottom > top)
        g.excludeClipRegion({ left, top, right - left, bottom - top });
    g.fillAll(surface.paperColour());
}
