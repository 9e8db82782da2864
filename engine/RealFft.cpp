/*
 * Real FFTs and JUCE transforms whose FFTW plans are all made and destroyed under one shared
 * mutex. JuceFft only wraps juce::dsp::FFT's construction and destruction in that lock. With FFTW,
 * RealFft::Plans owns two FFTW-allocated buffers and a forward and an inverse plan made on them;
 * forward and inverse copy the caller's data in, execute and copy out, so only construction
 * allocates or plans. Without FFTW, RealFft forwards to juce::dsp::FFT.
 */
#include "RealFft.h"

#include <mutex>

#if VEXLA_FFTW
#include <fftw3.h>

#include <cstring>
#include <new>
#include <stdexcept>
#endif

namespace prism
{

namespace
{
// FFTW's planner is not thread-safe. Every plan of the program is made and destroyed under this
// lock: RealFft's own, and juce::dsp::FFT's through JuceFft (JUCE's lock for its plans is private
// to JUCE). Only constructors and destructors take it, never the audio thread.
std::mutex& plannerLock()
{
    // A function-local static, so the mutex exists before any static FFT object first needs it.
    static std::mutex lock;
    return lock;
}
} // namespace

JuceFft::JuceFft(int order)
{
    std::lock_guard<std::mutex> hold(plannerLock());
    fft = std::make_unique<juce::dsp::FFT>(order);
}

JuceFft::~JuceFft()
{
    std::lock_guard<std::mutex> hold(plannerLock());
    fft.reset();
}

#if VEXLA_FFTW

struct RealFft::Plans
{
    // The buffers are zeroed and planned before any call uses them; the planner lock is taken for
    // planning only, after the allocations.
    explicit Plans(int n)
        : real(static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<size_t>(n)))),
          bins(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<size_t>(n / 2 + 1))))
    {
        if (real == nullptr || bins == nullptr)
            throw std::bad_alloc();
        std::memset(real, 0, sizeof(float) * static_cast<size_t>(n));
        std::memset(bins, 0, sizeof(fftwf_complex) * static_cast<size_t>(n / 2 + 1));
        std::lock_guard<std::mutex> hold(plannerLock());
        // FFTW_NO_BUFFERING keeps execution from taking a work buffer of its own on each call.
        const unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
        toBins = fftwf_plan_dft_r2c_1d(n, real, bins, flags);
        // FFTW_DESTROY_INPUT lets the inverse overwrite bins, which inverse refills from data on
        // every call.
        toReal = fftwf_plan_dft_c2r_1d(n, bins, real, flags | FFTW_DESTROY_INPUT);
        if (toBins == nullptr || toReal == nullptr)
        {
            // A constructor that throws runs no destructor, so a half-made plan and the buffers
            // are freed here, still under the lock.
            release();
            throw std::runtime_error("FFTW could not plan a real transform");
        }
    }

    ~Plans()
    {
        std::lock_guard<std::mutex> hold(plannerLock());
        release();
    }

    void release() noexcept
    {
        if (toBins != nullptr)
            fftwf_destroy_plan(toBins);
        if (toReal != nullptr)
            fftwf_destroy_plan(toReal);
        toBins = toReal = nullptr;
        fftwf_free(real);
        fftwf_free(bins);
        real = nullptr;
        bins = nullptr;
    }

    float* real;
    fftwf_complex* bins;
    fftwf_plan toBins = nullptr;
    fftwf_plan toReal = nullptr;
};

// size is declared before plans, so it is set before Plans is built from it.
RealFft::RealFft(int order) : size(1 << order), plans(std::make_unique<Plans>(size)) {}

RealFft::~RealFft() = default;

void RealFft::forward(float* data) const noexcept
{
    std::memcpy(plans->real, data, sizeof(float) * static_cast<size_t>(size));
    fftwf_execute(plans->toBins);
    // Writes N/2 + 1 complex bins, N + 2 floats, into data.
    std::memcpy(data, plans->bins, sizeof(fftwf_complex) * static_cast<size_t>(size / 2 + 1));
}

void RealFft::inverse(float* data) const noexcept
{
    std::memcpy(plans->bins, data, sizeof(fftwf_complex) * static_cast<size_t>(size / 2 + 1));
    fftwf_execute(plans->toReal);
    // FFTW's inverse is unscaled; the 1/N here gives juce::dsp::FFT's scaling.
    const float scale = 1.0f / static_cast<float>(size);
    juce::FloatVectorOperations::multiply(data, plans->real, scale, size);
}

#else

RealFft::RealFft(int order) : size(1 << order), fft(order) {}

RealFft::~RealFft() = default;

void RealFft::forward(float* data) const noexcept { fft.performRealOnlyForwardTransform(data, true); }

void RealFft::inverse(float* data) const noexcept { fft.performRealOnlyInverseTransform(data); }

#endif

} // namespace prism
