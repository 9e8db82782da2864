// Message-thread CPU of the open editor (vexla_bench --editor-cpu): for each page and world, the
// real editor in a real desktop window with its own timer, once idle (no audio) and once with
// audio playing through the processor on a thread of its own, paced like a sound card. The
// message thread is pinned to one core; its CPU time over the measured seconds, as a share of one
// core, is printed as one table with the goal of each row. Needs a display (Xvfb is enough).
//
// Options: --seconds S (measured time per row, default 10), --core C (the core to pin the message
// thread to, default the last one this process may use), --page NAME (only that page),
// --mode idle|audio (only those rows).

#include "BenchParts.h"

#include "editor/Editor.h"
#include "processor/Processor.h"
#include "tests/support/WindowManagerAtoms.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double wallSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

struct Row
{
    const char* page;
    int uiPage;
    bool space, chop;
    bool dark;
    bool audio;
    double goalPercent;
    double measuredPercent = -1.0;
    double pollHz = 0.0;
};

// Plays a steady, lively signal through the processor in blocks of 512 at 48 kHz, each block
// started on the wall clock's schedule, so the meters, the flower and the grain field move as
// they would with a sound card.
class AudioFeed
{
public:
    AudioFeed(ZindoVexlaProcessor& p, int avoidCore) : processor(p)
    {
        processor.setRateAndBufferSizeDetails(rate, block);
        processor.prepareToPlay(rate, block);
        thread = std::thread([this, avoidCore] { run(avoidCore); });
    }

    ~AudioFeed()
    {
        stop.store(true);
        thread.join();
        processor.releaseResources();
    }

private:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    void run(int avoidCore)
    {
        // Anywhere but the message thread's core.
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1)
        {
            CPU_CLR(static_cast<size_t>(avoidCore), &set);
            pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        }

        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        double phase = 0.0, wobble = 0.0;
        juce::Random random(7);
        const double start = wallSeconds();
        for (long n = 0; ! stop.load(); ++n)
        {
            for (int i = 0; i < block; ++i)
            {
                // A pulsing saw-like tone with a little noise: levels that move, grains to scatter.
                phase += 110.0 / rate;
                phase -= std::floor(phase);
                wobble += 1.7 / rate;
                const double envelope = 0.35 + 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * wobble);
                const float x = (float) (envelope * (2.0 * phase - 1.0) * 0.5) + 0.02f * (random.nextFloat() - 0.5f);
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, 0.97f * x);
            }
            midi.clear();
            processor.processBlock(buffer, midi);
            const double due = start + (double) (n + 1) * block / rate;
            const double wait = due - wallSeconds();
            if (wait > 0.0)
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }

    ZindoVexlaProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Runs the rows one after another from the message loop: opens the editor in a window, lets it
// settle for a second, measures, closes it, and stops the loop after the last row.
class Driver
{
public:
    Driver(std::vector<Row>& r, double s, int c) : rows(r), seconds(s), core(c) {}

    void start() { next(0); }

private:
    void next(size_t index)
    {
        if (index >= rows.size())
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        auto& row = rows[index];
        processor = std::make_unique<ZindoVexlaProcessor>();
        processor->uiPage.store(row.uiPage);
        processor->uiSpace.store(row.space);
        processor->uiChop.store(row.chop);
        processor->setParameterValue("morph", row.dark ? 1.0f : 0.0f);
        processor->setParameterValue("colour", 0.94f);
        if (row.audio)
        {
            processor->setParameterValue("granEnabled", 1.0f);
            processor->setParameterValue("chopEnabled", 1.0f);
            processor->setParameterValue("spaceMode", 1.0f);
            feed = std::make_unique<AudioFeed>(*processor, core);
        }
        editor = std::make_unique<ZindoVexlaEditor>(*processor);
        editor->setUiScale(ZindoVexlaEditor::defaultScale, false);
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(0);
        editor->setVisible(true);

        juce::Timer::callAfterDelay(1000, [this, index] {
            cpu0 = threadCpuSeconds();
            wall0 = wallSeconds();
            juce::Timer::callAfterDelay(juce::roundToInt(seconds * 1000.0), [this, index] { finish(index); });
        });
    }

    void finish(size_t index)
    {
        auto& row = rows[index];
        const double cpu = threadCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
        row.measuredPercent = 100.0 * cpu / wall;
        row.pollHz = editor->getSurface().pollIntervalMs() > 0 ? 1000.0 / editor->getSurface().pollIntervalMs() : 0.0;
        std::fprintf(stderr, "  %-7s %-7s %-6s %6.1f %%\n", row.page, row.dark ? "dark" : "bright",
                     row.audio ? "audio" : "idle", row.measuredPercent);
        editor.reset();
        feed.reset();
        processor.reset();
        // A moment for the window to go before the next one opens.
        juce::Timer::callAfterDelay(300, [this, index] { next(index + 1); });
    }

    std::vector<Row>& rows;
    double seconds;
    int core;
    std::unique_ptr<ZindoVexlaProcessor> processor;
    std::unique_ptr<AudioFeed> feed;
    std::unique_ptr<ZindoVexlaEditor> editor;
    double cpu0 = 0.0, wall0 = 0.0;
};
} // namespace

int runEditorCpuBench(int argc, char** argv)
{
    double seconds = 10.0;
    int core = -1;
    juce::String onlyPage, onlyMode;
    for (int a = 0; a + 1 < argc; a += 2)
    {
        const juce::String option = argv[a], value = argv[a + 1];
        if (option == "--seconds")
            seconds = juce::jlimit(0.5, 600.0, value.getDoubleValue());
        else if (option == "--core")
            core = value.getIntValue();
        else if (option == "--page")
            onlyPage = value.toUpperCase();
        else if (option == "--mode")
            onlyMode = value.toLowerCase();
        else
        {
            std::printf("unknown editor-cpu option %s\n", option.toRawUTF8());
            return 2;
        }
    }

    // A bare virtual display lacks the window-manager atoms the editor's window needs.
    internWindowManagerAtoms();

    // Pin this thread, the message thread, before JUCE starts any thread of its own.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    if (core < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(static_cast<size_t>(c), &allowed))
                core = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(core), &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) != 0)
    {
        std::printf("cannot pin the message thread to core %d\n", core);
        return 2;
    }

    struct PageSpec
    {
        const char* name;
        int uiPage;
        bool space, chop;
        double idleGoal;
    };
    const PageSpec pages[] { { "COLOR", 0, false, false, 8.0 }, { "GRAINS", 1, false, false, 8.0 },
                             { "SPACE", 0, true, false, 8.0 }, { "CHOP", 0, false, true, 15.0 } };
    std::vector<Row> rows;
    for (bool audio : { false, true })
    {
        if (onlyMode.isNotEmpty() && onlyMode != (audio ? "audio" : "idle"))
            continue;
        for (const auto& page : pages)
            for (bool dark : { false, true })
                if (onlyPage.isEmpty() || onlyPage == page.name)
                    rows.push_back({ page.name, page.uiPage, page.space, page.chop, dark, audio,
                                     audio ? 20.0 : page.idleGoal });
    }

    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::fprintf(stderr, "message thread on core %d, %.1f s per row\n", core, seconds);
        Driver driver(rows, seconds, core);
        juce::MessageManager::callAsync([&driver] { driver.start(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    std::printf("%-8s %-7s %-6s %7s %12s %8s %6s\n", "page", "world", "audio", "poll", "msg thread", "goal", "");
    bool allMet = true;
    for (const auto& row : rows)
    {
        const bool met = row.measuredPercent >= 0.0 && row.measuredPercent <= row.goalPercent;
        allMet = allMet && met;
        std::printf("%-8s %-7s %-6s %4.0f Hz %10.1f %% %6.0f %% %6s\n", row.page, row.dark ? "dark" : "bright",
                    row.audio ? "plays" : "idle", row.pollHz, row.measuredPercent, row.goalPercent, met ? "ok" : "OVER");
    }
    std::printf("%s\n", allMet ? "every row meets its goal" : "some rows are over their goal");
    return 0;
}
