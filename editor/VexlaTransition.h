#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The overlay that animates a change of world or page: a picture of the surface taken just before
// the change is laid over the live surface and wiped away through a soft-edged circle around the
// COLOR dial. Revealing, the new look grows out of the centre; collapsing, the old look shrinks
// into it. The owner keeps it as a hidden child covering its whole area, starts it with begin()
// and drives it with advance() from its timer. It never takes the mouse or keyboard focus.
class VexlaTransition : public juce::Component
{
public:
    static constexpr double durationMs = 720.0;
    // Centre of the wipe, in the surface's 1180 x 892 design coordinates (the COLOR dial).
    static constexpr float centreX = 666.0f;
    static constexpr float centreY = 334.0f;
    static constexpr float bandWidth = 3.0f;
    static constexpr float extraRadius = 24.0f;

    VexlaTransition();
    ~VexlaTransition() override;

    // Takes over the snapshot and starts (or restarts) the wipe at nowMs on the caller's clock.
    void begin(juce::Image snapshot, bool reveal, double nowMs);

    // Moves the wipe to nowMs; does nothing while hidden. At the end it hides itself and
    // releases the snapshot.
    void advance(double nowMs);

    // Ends the wipe at once: hides the overlay and releases the snapshot.
    void stop();

    bool isRunning() const noexcept { return isVisible(); }
    bool holdsSnapshot() const noexcept { return snapshot.isValid(); }
    float getProgress() const noexcept { return progress; }
    bool isRevealing() const noexcept { return reveal; }

    // Radius that covers a component of the given size from the centre, with the extra margin.
    static float maximumRadius(int width, int height) noexcept;
    // Cubic in-out easing of a 0..1 progress.
    static float ease(float p) noexcept;

    void paint(juce::Graphics&) override;

private:
    // Draws the snapshot at the given opacity, clipped to the whole component (when withRect)
    // or to the outer circle, minus the inner circle; a circle whose radius is not above 0 is left out.
    void drawBand(juce::Graphics&, bool withRect, float outerRadius, float innerRadius, float opacity) const;

    juce::Image snapshot;
    double start = 0.0;
    float progress = 1.0f;
    bool reveal = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlaTransition)
};
