#pragma once

#include "editor/Editor.h"
#include "editor/VexlaLook.h"
#include "engine/UserAudio.h"
#include "processor/Processor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

// The standalone player: the window's content. It owns a complete processor and its editor, feeds
// the processor from a looping audio file or the built-in demo bass line, passes MIDI from the
// inputs enabled in the device dialog and plays the result on the audio device. A 64-unit bar
// above the editor holds four buttons and a status line. There is no play head, so the processor
// runs on its own 140 BPM clock.
//
// Members are public so that the window, the application and the tests can reach the parts a user
// sees and hears; they are declared in construction order.
class Player : public juce::AudioAppComponent, private juce::Timer
{
public:
    static constexpr const char* pluginName = "Zindo Vexla Free";
    static constexpr int designWidth = 1180;      // the editor's design width, which the bar scales with
    static constexpr int barHeight = 64;          // height of the button bar in design units
    static constexpr int minimumWorkSize = 8192;  // the work buffer holds at least this many samples
    static constexpr int readAheadSamples = 32768;

    // The read-ahead thread tops its buffer up and then rests for up to 100 ms, so the buffer must
    // hold more than that at the file's own rate: a quarter of a second at least.
    static int readAheadFor(double fileSampleRate) noexcept;

    // Files are read through the project's user-audio reader, whose gate refuses anything it
    // could mishandle; a sample rate beyond this bound would make the resampler read enormous
    // blocks, so the player accepts any rate above 0 up to it.
    static constexpr double maximumFileSampleRate = 384000.0;
    static prism::UserAudioLimits fileLimits() noexcept;

    // The demo bass line: one MIDI note per eighth note at 140 BPM (C minor).
    static constexpr std::array<int, 8> notes { 36, 36, 43, 39, 36, 46, 43, 39 };
    static constexpr double bassTempo = 140.0;

    static constexpr const char* loadCaption = "Load audio";
    static constexpr const char* playCaption = "Play";
    static constexpr const char* stopCaption = "Stop";
    static constexpr const char* bassCaption = "Demo bass";
    static constexpr const char* bassStopCaption = "Stop demo";
    static constexpr const char* deviceCaption = "Audio / MIDI";
    static constexpr const char* welcomeText = "Load a WAV, AIFF, FLAC or MP3, or try the demo bass.";
    static constexpr const char* bassOnText = "Built-in bass  /  C minor  /  140 BPM";
    static constexpr const char* bassOffText = "Demo stopped";
    static constexpr const char* loopSuffix = "  /  LOOP";
    static constexpr const char* openFailureTitle = "Cannot open audio";
    static constexpr const char* openFailureMessage = "Please choose a supported audio file.";
    // Shown instead of the source's text while no audio device is open: whatever the player
    // plays is then silent, and the device dialog is where the user fixes that.
    static constexpr const char* noDeviceText = "No audio output: choose a device under Audio / MIDI";
    // On Linux the player looks for a JACK server at start. When none answers, the status line
    // says so: in place of the no-device notice while no device is open, and after the welcome
    // text while nothing has been chosen yet (with the device type that plays instead).
    static constexpr const char* noJackDeviceText = "No JACK server running and no audio output: choose a device under Audio / MIDI";
    static constexpr const char* noJackSuffix = " (no JACK server)";

    Player();
    ~Player() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // ---- audio (device thread) -------------------------------------------------------------------
    void prepareToPlay(int samplesPerBlockExpected, double newSampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;

    // ---- the four buttons' actions (message thread) ------------------------------------------------
    void loadPressed();      // opens the file dialog
    void playPressed();      // stops whatever sounds, or restarts the loaded file
    void bassPressed();      // toggles the demo bass line
    void devicePressed();    // opens (or brings to the front) the audio and MIDI device dialog

    // The file dialog's answer: anything but an existing file (a cancelled choice) does nothing.
    void fileChosen(const juce::File& result);

    // Loads a file as the new looping source and starts it. A file that the user-audio gate
    // refuses (unreadable, no samples, too many channels, an impossible sample rate, a length the
    // file cannot hold) shows the "Cannot open audio" warning and changes nothing. Returns
    // whether the file was loaded.
    bool openFile(const juce::File& file);

    // A grain texture that keeps sounding by itself: the granular section on with a droning
    // trigger or a frozen grain buffer.
    bool heldGrainTexture() const;
    // Anything audible that "Play" would stop.
    bool somethingSounds() const;

    // The player's size for an editor of the given size: the bar on top scales with the width.
    static juce::Point<int> sizeForEditor(int editorWidth, int editorHeight) noexcept;

    // The 10 Hz refresh: the Play caption, the status line's palette and its device notice.
    // Public so that tests drive it directly instead of waiting for the timer.
    void timerCallback() override;

    // The status text the current source asked for (the line shows the no-device notice instead
    // while no audio device is open).
    juce::String sourceStatus;

    // What the start-up look for a JACK server found: whether it ran (Linux only) and whether a
    // server answered.
    bool jackProbed = false;
    bool jackServerRunning = false;

    // The text the status line shows now, from the source's text, the device state and what the
    // JACK probe found.
    juce::String statusText() const;

    // ---- members, in construction order ------------------------------------------------------------
    VexlaLook look;
    ZindoVexlaProcessor processor;
    ZindoVexlaEditor editor { processor };
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readThread { "Audio file reader" };
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Component::SafePointer<juce::DialogWindow> deviceDialog;
    juce::MidiMessageCollector midiCollector;
    juce::AudioBuffer<float> work { 2, 0 };
    juce::MidiBuffer midi;
    juce::TextButton loadButton { loadCaption };
    juce::TextButton playButton { playCaption };
    juce::TextButton bassButton { bassCaption };
    juce::TextButton deviceButton { deviceCaption };
    juce::Label status;
    std::atomic<bool> bassActive { false };
    double sampleRate = 48000.0;
    double bassTime = 0.0;    // seconds of bass line played
    double bassPhase = 0.0;   // oscillator phase in cycles, 0 <= phase < 1
    bool layingOut = false;   // set while resized() places the editor

private:
    float parameter(const char* id) const;
    void stopHeldSound();
    void showOpenFailure();
    void setStatus(const juce::String& text);
    void showDeviceState();
    void renderBass(juce::AudioBuffer<float>& block, int numSamples) noexcept;

    // On Linux, a running JACK server is the musician's audio system: use it before ALSA. The
    // look for it is quiet (libjack's own messages about a missing server are silenced).
    void preferRunningJackServer();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Player)
};

// The application object that JUCE drives: one main window whose content is a Player.
class ZindoVexlaApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* applicationName = "Zindo Vexla Free Player";
    static constexpr const char* applicationVersion = "1.1.1";
    static constexpr const char* windowSubtitle = " - Harmonic Color & Living Texture";
    static constexpr juce::uint32 windowBackground = 0xff101317;
    static constexpr const char* noDisplayMessage =
        "Zindo Vexla Free Player needs a graphical display; none could be opened.";

    // The main window: native title bar, the Player as owned content that the window resizes to.
    class Window : public juce::DocumentWindow
    {
    public:
        Window();
        ~Window() override = default;

        // Quits the application through JUCE's ordinary quit path, without asking.
        void closeButtonPressed() override;

        Player* getPlayer() const;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Window)
    };

    ZindoVexlaApplication() = default;
    ~ZindoVexlaApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    std::unique_ptr<Window> mainWindow;
};
