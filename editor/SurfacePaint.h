#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The flower that fills the COLOR dial's ring: 56 closed petals of 181 points around the dial's
// centre. Its shape is a pure function of these inputs, so it can be checked without pixels.
struct FlowerInputs
{
    float cv = 0.0f;    // smoothed COLOR
    float s = 0.0f;     // smoothed SPACE page weight
    float m = 0.0f;     // smoothed morph x (1 - s)
    float h = 0.0f;     // slicer hit level (CHOP page only)
    int cut = 0;        // the playing cut kind
    float q = 0.0f;     // PRISM
    float f = 0.0f;     // FRACTURE
    float wash = 0.0f;  // reverb return
    float echo = 0.0f;  // delay return
    float a = 0.0f;     // input activity
    float p = 0.0f;     // animation phase
};

inline constexpr int flowerPetalCount = 56;
inline constexpr int flowerPointCount = 181;
using FlowerPetal = std::array<juce::Point<float>, flowerPointCount>;

// The points of petal k (0..55) in design units; point 0 starts the closed curve.
void flowerPetal(const FlowerInputs& in, int k, FlowerPetal& out) noexcept;

// Room around a petal's points that its stroke can reach: half the widest line, a mitred corner's
// point and the anti-aliased edge, with some to spare.
inline constexpr float flowerStrokeReach = 10.0f;

// The area, in whole design units, that the strokes of the petal with these points can touch.
juce::Rectangle<int> petalReach(const FlowerPetal& points) noexcept;

// The area that the whole flower's strokes can touch for these inputs.
juce::Rectangle<int> flowerReach(const FlowerInputs& in) noexcept;

// The petals of one set of inputs with the area each one's strokes can touch, kept so that the
// poll, which works out where the flower will be repainted, and the paint that follows it build
// the 56 petals once between them.
class FlowerShape
{
public:
    // The petals for these inputs: built again only when the inputs differ (byte for byte) from
    // those of the last call.
    const FlowerShape& update(const FlowerInputs& in) noexcept;

    const FlowerPetal& petal(int k) const noexcept { return petals[(size_t) k]; }
    juce::Rectangle<int> reach(int k) const noexcept { return reaches[(size_t) k]; }
    // The union of every petal's reach (flowerReach of the same inputs).
    juce::Rectangle<int> reach() const noexcept { return whole; }

private:
    std::array<FlowerPetal, flowerPetalCount> petals {};
    std::array<juce::Rectangle<int>, flowerPetalCount> reaches {};
    juce::Rectangle<int> whole;
    FlowerInputs builtFrom {};
    bool built = false;
};

// How many of a level meter's 24 segments a (peak-held) linear value lights.
int meterSegmentsLit(float value) noexcept;
