#include "standalone/Standalone.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
constexpr juce::uint32 buttonColour = 0xff303d38;
constexpr juce::uint32 statusColour = 0xff454d3e;
constexpr juce::uint32 dialogBackground = 0xff20262c;

// Room for the MIDI of an ordinary block (a few thousand short events) so that collecting a
// block's messages does not allocate on the audio thread.
constexpr size_t midiBufferBytes = 32768;

int R(float v) noexcept { return juce::roundToInt(v); }

// The bass line's note frequencies, 440 * 2^((note - 69) / 12), worked out once when the program
// loads so that the audio thread's per-sample loop only looks them up.
const std::array<double, 8> bassNoteHz = []
{
    std::array<double, 8> hz {};
    for (size_t i = 0; i < hz.size(); ++i)
        hz[i] = 440.0 * std::pow(2.0, (Player::notes[i] - 69) / 12.0);
    return hz;
}();

// Windows of their own (the warning box, the device dialog) need a screen to be placed on; JUCE
// cannot lay them out without one.
bool hasScreen()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

#if JUCE_LINUX || JUCE_BSD
// While it exists, libjack's error and info messages go nowhere. Listing the JACK devices asks for
// a server; where none runs, libjack prints half a dozen lines to the terminal ("Cannot connect to
// server socket", "jack server is not running or cannot be started", ...) although nothing is
// wrong, and the status line says what the look found instead. JUCE loads libjack at run time, so
// it is reached the same way here (the same loaded library); the previous handlers come back at
// the end.
class QuietJack
{
public:
    QuietJack()
    {
        library = dlopen("libjack.so.0", RTLD_LAZY);
        if (library == nullptr)
            library = dlopen("libjack.so", RTLD_LAZY);
        if (library == nullptr)
            return;
        silence(error, "jack_set_error_function", "jack_error_callback");
        silence(info, "jack_set_info_function", "jack_info_callback");
    }

    ~QuietJack()
    {
        for (auto* handler : { &error, &info })
            if (handler->set != nullptr)
                handler->set(handler->saved);
        if (library != nullptr)
            dlclose(library);
    }

private:
    using Callback = void (*)(const char*);
    using SetCallback = void (*)(Callback);

    struct Handler
    {
        SetCallback set = nullptr;
        Callback saved = nullptr;
    };

    static void ignore(const char*) {}

    void silence(Handler& handler, const char* setter, const char* variable)
    {
        auto* set = reinterpret_cast<SetCallback>(dlsym(library, setter));
        auto* current = static_cast<Callback*>(dlsym(library, variable));
        if (set == nullptr || current == nullptr)
            return;
        handler.saved = *current;
        handler.set = set;
        set(&ignore);
    }

    void* library = nullptr;
    Handler error, info;

    JUCE_DECLARE_NON_COPYABLE(QuietJack)
};
#endif
} // namespace

//==================================================================================================
// Player

Player::Player()
{
    setLookAndFeel(&look);
    prism::registerUserAudioFormats(formatManager, fileLimits());
    readThread.startThread();

    addAndMakeVisible(editor);
    for (auto* button : { &loadButton, &playButton, &bassButton, &deviceButton })
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(buttonColour));
        addAndMakeVisible(*button);
    }
    addAndMakeVisible(status);
    sourceStatus = welcomeText;
    status.setText(welcomeText, juce::dontSendNotification);
    status.setColour(juce::Label::textColourId, juce::Colour(statusColour));

    loadButton.onClick = [this] { loadPressed(); };
    playButton.onClick = [this] { playPressed(); };
    bassButton.onClick = [this] { bassPressed(); };
    deviceButton.onClick = [this] { devicePressed(); };

    editor.onSizeChanged = [this](int width, int height)
    {
        if (layingOut)
            return;
        const auto wanted = sizeForEditor(width, height);
        if (wanted.x != getWidth() || wanted.y != getHeight())
            setSize(wanted.x, wanted.y);
    };

    const auto size = sizeForEditor(editor.getWidth(), editor.getHeight());
    setSize(size.x, size.y);

   #if JUCE_LINUX || JUCE_BSD
    preferRunningJackServer();
   #endif
    setAudioChannels(0, 2);
    deviceManager.addMidiInputDeviceCallback({}, &midiCollector);
    showDeviceState();

    startTimerHz(10);
}

Player::~Player()
{
    if (auto* dialog = deviceDialog.getComponent())
        delete dialog;
    stopTimer();
    deviceManager.removeMidiInputDeviceCallback({}, &midiCollector);
    shutdownAudio();
    transport.setSource(nullptr);
    readThread.stopThread(2000);
    setLookAndFeel(nullptr);
}

juce::Point<int> Player::sizeForEditor(int editorWidth, int editorHeight) noexcept
{
    const float bar = static_cast<float>(editorWidth) / static_cast<float>(designWidth) * static_cast<float>(barHeight);
    return { editorWidth, editorHeight + R(bar) };
}

prism::UserAudioLimits Player::fileLimits() noexcept
{
    auto limits = prism::UserAudioLimits::forPlayer();
    limits.maxSampleRate = maximumFileSampleRate;
    return limits;
}

int Player::readAheadFor(double fileSampleRate) noexcept
{
    return juce::jmax(readAheadSamples, static_cast<int>(std::ceil(fileSampleRate * 0.25)));
}

void Player::preferRunningJackServer()
{
    // JUCE lists ALSA first. A JACK server only has devices while it runs, and while it runs the
    // sound card belongs to it, so a musician who started one expects the player to join it.
   #if JUCE_LINUX || JUCE_BSD
    const QuietJack quiet;
   #endif
    jackProbed = true;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (type->getTypeName() == "JACK" && ! type->getDeviceNames(false).isEmpty())
        {
            jackServerRunning = true;
            deviceManager.setCurrentAudioDeviceType(type->getTypeName(), false);
            return;
        }
    }
}

//==================================================================================================
// Layout and painting

void Player::resized()
{
    const float x = static_cast<float>(getWidth()) / static_cast<float>(designWidth);
    const auto place = [x](juce::Component& c, int left, int top, int width, int height)
    {
        c.setBounds(R(static_cast<float>(left) * x), R(static_cast<float>(top) * x),
                    R(static_cast<float>(width) * x), R(static_cast<float>(height) * x));
    };
    place(loadButton, 28, 14, 104, 34);
    place(playButton, 142, 14, 88, 34);
    place(bassButton, 240, 14, 110, 34);
    place(deviceButton, 1030, 14, 122, 34);
    place(status, 370, 12, 640, 38);

    const int top = R(static_cast<float>(barHeight) * x);
    layingOut = true;
    editor.setBounds(0, top, getWidth(), getHeight() - top);
    layingOut = false;
}

void Player::paint(juce::Graphics& g)
{
    g.fillAll(look.paper);
    g.setColour(look.rule);
    const int y = R(static_cast<float>(getWidth()) / static_cast<float>(designWidth) * 62.0f);
    g.drawHorizontalLine(y, 28.0f, static_cast<float>(getWidth() - 28));
}

void Player::timerCallback()
{
    playButton.setButtonText(somethingSounds() ? stopCaption : playCaption);
    showDeviceState();

    if (look.setWorld(parameter("morph"), processor.uiSpace.load(), false))
    {
        status.setColour(juce::Label::textColourId, look.ink);
        repaint();
    }
}

void Player::setStatus(const juce::String& text)
{
    sourceStatus = text;
    showDeviceState();
}

void Player::showDeviceState()
{
    // With no open device nothing is heard, whatever the source says; once a device opens (the
    // dialog, a JACK server starting) the source's own text comes back.
    status.setText(statusText(), juce::dontSendNotification);
}

juce::String Player::statusText() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool open = device != nullptr && device->isOpen();
    // What the probe found is told only with the system's own device types (a stand-in device,
    // such as a test's, has nothing to do with JACK).
    const auto type = deviceManager.getCurrentAudioDeviceType();
    const bool noJack = jackProbed && ! jackServerRunning && (type.isEmpty() || type == "ALSA" || type == "JACK");
    if (! open)
        return noJack ? noJackDeviceText : noDeviceText;
    if (noJack && type != "JACK" && sourceStatus == welcomeText)
        return sourceStatus + "  /  " + type + noJackSuffix;
    return sourceStatus;
}

//==================================================================================================
// Audio

void Player::prepareToPlay(int samplesPerBlockExpected, double newSampleRate)
{
    sampleRate = newSampleRate;
    transport.prepareToPlay(samplesPerBlockExpected, newSampleRate);
    processor.prepareToPlay(newSampleRate, samplesPerBlockExpected);
    midiCollector.reset(newSampleRate);

    const int size = juce::jmax(samplesPerBlockExpected, minimumWorkSize);
    if (work.getNumChannels() != 2 || work.getNumSamples() != size)
        work.setSize(2, size);
    midi.ensureSize(midiBufferBytes);
}

void Player::releaseResources()
{
    transport.releaseResources();
}

void Player::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();
    const int n = bufferToFill.numSamples;
    if (n > work.getNumSamples() || n < 0)
        return;

    juce::AudioBuffer<float> block(work.getArrayOfWritePointers(), 2, n);
    block.clear();
    transport.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, n));

    if (n > 0 && bassActive.load())
        renderBass(block, n);

    midi.clear();
    if (n > 0)
        midiCollector.removeNextBlockOfMessages(midi, n);
    processor.processBlock(block, midi);

    if (auto* out = bufferToFill.buffer)
    {
        const int start = bufferToFill.startSample;
        for (int ch = 0; ch < out->getNumChannels(); ++ch)
            out->copyFrom(ch, start, block, ch == 0 ? 0 : 1, 0, n);
    }
}

void Player::renderBass(juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    const double r = sampleRate;
    const double dt = 1.0 / r;
    double t = bassTime;
    double phase = bassPhase;
    auto* left = block.getWritePointer(0);
    auto* right = block.getWritePointer(1);

    for (int i = 0; i < numSamples; ++i)
    {
        const double b = t * bassTempo / 60.0 * 2.0;   // eighth notes
        const auto step = static_cast<std::int64_t>(b);
        const double f = bassNoteHz[static_cast<size_t>(step % 8)];
        phase += f / r;
        phase -= std::floor(phase);
        const float env = static_cast<float>(std::exp(-4.0 * (b - std::floor(b)))) * 0.19f;
        const double a = phase * 2.0 * juce::MathConstants<double>::pi;
        const float y = std::tanh(static_cast<float>(3.0 * std::sin(a) + 1.7 * std::sin(2.0 * std::sin(5.0 * t) + 3.0 * a)));
        left[i] = y * env;
        right[i] = y * env;
        t += dt;
    }

    bassTime = t;
    bassPhase = phase;
}

//==================================================================================================
// Buttons

float Player::parameter(const char* id) const
{
    if (auto* value = processor.parameters.getRawParameterValue(id))
        return value->load();
    return 0.0f;
}

bool Player::heldGrainTexture() const
{
    return parameter("granEnabled") > 0.5f && (parameter("grainGate") > 1.5f || parameter("grainFreeze") > 0.5f);
}

bool Player::somethingSounds() const
{
    return bassActive.load() || transport.isPlaying() || parameter("freeze") > 0.5f || heldGrainTexture();
}

void Player::loadPressed()
{
    chooser = std::make_unique<juce::FileChooser>("Choose audio", juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.mp3", true);
    const int chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<Player> safe(this);
    chooser->launchAsync(chooserFlags, [safe](const juce::FileChooser& fc)
    {
        if (auto* player = safe.getComponent())
            player->fileChosen(fc.getResult());
    });
}

void Player::fileChosen(const juce::File& result)
{
    if (! result.existsAsFile())
        return;
    openFile(result);
}

bool Player::openFile(const juce::File& file)
{
    // The file is opened once, without blocking, and read through that descriptor (a pipe named
    // like audio never blocks the window); the format manager holds only the user-audio format,
    // whose gate runs inside createReaderFor.
    std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(prism::openRegularFile(file)));
    if (reader == nullptr)
    {
        showOpenFailure();
        return false;
    }

    processor.setParameterValue("freeze", 0.0f);
    processor.setParameterValue("grainFreeze", 0.0f);
    bassActive = false;
    bassButton.setButtonText(bassCaption);

    transport.stop();
    transport.setSource(nullptr);
    readerSource.reset();

    const double fileRate = reader->sampleRate;
    readerSource = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);
    readerSource->setLooping(true);
    transport.setSource(readerSource.get(), readAheadFor(fileRate), &readThread, fileRate, 2);

    setStatus(file.getFileName() + loopSuffix);
    transport.start();
    return true;
}

void Player::showOpenFailure()
{
    if (! hasScreen())
        return;
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, openFailureTitle, openFailureMessage);
}

void Player::stopHeldSound()
{
    processor.setParameterValue("freeze", 0.0f);
    processor.setParameterValue("grainFreeze", 0.0f);
}

void Player::playPressed()
{
    if (somethingSounds())
    {
        const bool held = heldGrainTexture();
        bassActive = false;
        bassButton.setButtonText(bassCaption);
        transport.stop();
        stopHeldSound();
        if (held)
            processor.setParameterValue("granEnabled", 0.0f);
        return;
    }

    if (readerSource != nullptr)
        transport.start();
}

void Player::bassPressed()
{
    transport.stop();
    const bool wasOn = bassActive.exchange(! bassActive.load());
    if (wasOn)
    {
        stopHeldSound();
        bassButton.setButtonText(bassCaption);
        setStatus(bassOffText);
    }
    else
    {
        bassButton.setButtonText(bassStopCaption);
        setStatus(bassOnText);
    }
}

void Player::devicePressed()
{
    if (auto* dialog = deviceDialog.getComponent())
    {
        dialog->toFront(true);
        return;
    }
    if (! hasScreen())
        return;

    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(deviceManager, 0, 0, 2, 2,
                                                                         true, false, true, false);
    selector->setSize(500, 420);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(selector.release());
    options.dialogTitle = juce::String(pluginName) + " - Audio & MIDI";
    options.dialogBackgroundColour = juce::Colour(dialogBackground);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = this;
    deviceDialog = options.launchAsync();
}

//==================================================================================================
// Application and main window

ZindoVexlaApplication::Window::Window()
    : juce::DocumentWindow(juce::String(Player::pluginName) + windowSubtitle, juce::Colour(windowBackground),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                               | juce::DocumentWindow::closeButton,
                           true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new Player(), true);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void ZindoVexlaApplication::Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

Player* ZindoVexlaApplication::Window::getPlayer() const
{
    return dynamic_cast<Player*>(getContentComponent());
}

ZindoVexlaApplication::~ZindoVexlaApplication()
{
    mainWindow.reset();
}

const juce::String ZindoVexlaApplication::getApplicationName()
{
    return applicationName;
}

const juce::String ZindoVexlaApplication::getApplicationVersion()
{
    return applicationVersion;
}

void ZindoVexlaApplication::initialise(const juce::String&)
{
    // One player at a time: the old window (and its audio device) goes before the new one opens.
    mainWindow.reset();

    // JUCE cannot lay a window out without a screen (on Linux it crashes placing it): with no
    // reachable X display (none set, a wrong one, or a Wayland session without XWayland) say so
    // and quit with an error instead.
    if (! hasScreen())
    {
        std::cerr << noDisplayMessage << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
    mainWindow = std::make_unique<Window>();
}

void ZindoVexlaApplication::shutdown()
{
    mainWindow.reset();
}
