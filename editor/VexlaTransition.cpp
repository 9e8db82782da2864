/*
 * Lays a captured image over the live surface and wipes it away through a soft-edged circle around
 * a fixed centre. begin takes the image and shows the overlay. advance turns elapsed time into a
 * 0..1 progress and repaints until progress reaches 1, then calls stop, which hides the overlay
 * and drops the image. paint eases the progress into a radius and draws the image as one solid
 * region plus four bands of stepped opacity.
 */
#include "editor/VexlaTransition.h"

#include <cmath>
#include <utility>

VexlaTransition::VexlaTransition()
{
    setVisible(false);
    // Clicks pass through to the components beneath, so the surface stays usable during the wipe.
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

VexlaTransition::~VexlaTransition() = default;

void VexlaTransition::begin(juce::Image newSnapshot, bool shouldReveal, double nowMs)
{
    snapshot = std::move(newSnapshot);
    reveal = shouldReveal;
    start = nowMs;
    progress = 0.0f;
    setVisible(true);
    toFront(false);
    repaint();
}

void VexlaTransition::advance(double nowMs)
{
    if (! isVisible())
        return;

    // Example: 360 ms after begin, t = 360 / 720 = 0.5.
    const double t = (nowMs - start) / durationMs;
    // A clock that steps back counts as the start; one that is not a number as the end.
    progress = std::isnan(t) ? 1.0f : (float) juce::jlimit(0.0, 1.0, t);

    if (progress < 1.0f)
        repaint();
    else
        stop();
}

void VexlaTransition::stop()
{
    // Stopping early still reports full progress.
    progress = 1.0f;
    setVisible(false);
    snapshot = juce::Image();
}

float VexlaTransition::maximumRadius(int width, int height) noexcept
{
    const float dx = juce::jmax(centreX, (float) width - centreX);
    const float dy = juce::jmax(centreY, (float) height - centreY);
    // At 1180 x 892 this gives dx = 666 and dy = 558, so the radius is about 868.9 + 24 ≈ 893,
    // reaching the farthest corner.
    return std::hypot(dx, dy) + extraRadius;
}

float VexlaTransition::ease(float p) noexcept
{
    // Symmetric: ease(0.25) = 0.0625 and ease(0.75) = 0.9375.
    if (p < 0.5f)
        return 4.0f * p * p * p;
    const float q = 2.0f - 2.0f * p;
    return 1.0f - q * q * q * 0.5f;
}

void VexlaTransition::drawBand(juce::Graphics& g, bool withRect, float outerRadius, float innerRadius,
                               float opacity) const
{
    if (! withRect && outerRadius <= 0.0f)
        return;

    juce::Path clip;
    // Even-odd filling makes the inner ellipse cut a hole, leaving a ring.
    clip.setUsingNonZeroWinding(false);

    if (withRect)
        clip.addRectangle(getLocalBounds().toFloat());
    else
        clip.addEllipse(centreX - outerRadius, centreY - outerRadius, 2.0f * outerRadius, 2.0f * outerRadius);

    if (innerRadius > 0.0f)
        clip.addEllipse(centreX - innerRadius, centreY - innerRadius, 2.0f * innerRadius, 2.0f * innerRadius);

    if (clip.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(clip);
    g.setOpacity(opacity);
    g.drawImageAt(snapshot, 0, 0);
}

void VexlaTransition::paint(juce::Graphics& g)
{
    if (! snapshot.isValid())
        return;

    const float e = ease(progress);
    const float maxRadius = maximumRadius(getWidth(), getHeight());
    const float r = maxRadius * (reveal ? e : 1.0f - e);
    const float w = bandWidth;

    if (reveal)
    {
        // The snapshot stays outside a growing circle whose edge fades over four bands.
        drawBand(g, true, 0.0f, r + 4.0f * w, 1.0f);
        drawBand(g, false, r + w, r, 0.125f);
        drawBand(g, false, r + 2.0f * w, r + w, 0.375f);
        drawBand(g, false, r + 3.0f * w, r + 2.0f * w, 0.625f);
        drawBand(g, false, r + 4.0f * w, r + 3.0f * w, 0.875f);
        return;
    }

    // The snapshot stays inside a shrinking circle whose edge fades outward over four bands.
    const float core = r - 4.0f * w;
    if (core > 0.0f)
        drawBand(g, false, core, 0.0f, 1.0f);

    const float opacities[] = { 0.875f, 0.625f, 0.375f, 0.125f };
    for (int band = 0; band < 4; ++band)
    {
        const float outer = r - (float) (3 - band) * w;
        // An inner radius clamped to 0 adds no hole, so that band becomes a full disc.
        const float inner = juce::jmax(r - (float) (4 - band) * w, 0.0f);
        if (outer > 0.0f)
            drawBand(g, false, outer, inner, opacities[band]);
    }
}
