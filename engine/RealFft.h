#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace prism
{

// A real transform of 2^order points with juce::dsp::FFT's layout and scaling (forward unscaled,
// giving bins 0..N/2 as interleaved (re, im) in data[0..N+2); inverse scaled by 1/N), that never
// allocates once constructed. JUCE's FFTW back end plans in place and lets FFTW pick buffered
// algorithms, which take and free a work buffer on every call; on the audio thread that is a
// heap call per transform. With FFTW this class plans out of place on buffers of its own, with
// buffering ruled out, and executes only on them. Elsewhere it is juce::dsp::FFT itself.
// Construct and destroy it off the audio thread (planning takes FFTW's global planner).
class RealFft
{
public:
    explicit RealFft(int order);
    ~RealFft();

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    // data holds 2N floats: N samples in, N/2 + 1 complex bins out.
    void forward(float* data) const noexcept;
    // data holds 2N floats: N/2 + 1 complex bins in, N samples out.
    void inverse(float* data) const noexcept;

private:
    int size;
#if VEXLA_FFTW
    struct Plans;
    std::unique_ptr<Plans> plans;
#else
    juce::dsp::FFT fft;
#endif
};

// juce::dsp::FFT, made and destroyed under the lock RealFft plans under. JUCE's FFTW back end
// plans under a lock of its own, which does not keep RealFft's planning on another thread out, and
// FFTW's planner is not thread-safe: an engine made or deleted on the host's thread while a loader
// thread analyses a sample would otherwise corrupt FFTW's shared tables. Every JUCE transform of
// the program is made through this. Not for the audio thread (planning takes the lock).
class JuceFft
{
public:
    explicit JuceFft(int order);
    ~JuceFft();

    JuceFft(const JuceFft&) = delete;
    JuceFft& operator=(const JuceFft&) = delete;

    const juce::dsp::FFT* operator->() const noexcept { return fft.get(); }

private:
    std::unique_ptr<juce::dsp::FFT> fft;
};

} // namespace prism
