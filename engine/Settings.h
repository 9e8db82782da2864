#pragma once

// The engine's complete per-block settings. The processor fills one record per block from the
// raw parameter values; the engine splits it into the settings of its stages.

namespace prism
{

struct CreativeSettings
{
    float morph = 0.0f;
    float life = 0.0f;
    float drive = 0.45f;
    float fracture = 0.5f;
    float rate = 0.35f;      // replaced by Settings::rate when handed to the texture stage
    bool freeze = false;
    bool sync = true;
    int pattern = 0;
    int seed = 17;
};

struct GrainSettings
{
    bool enabled = false;
    bool freeze = false;
    int source = 0;
    int trigger = 0;
    int window = 0;
    int seed = 17;           // replaced by CreativeSettings::seed when handed to a cloud
    float mix = 0.55f;
    float size = 110.0f;     // ms
    float density = 24.0f;   // grains per second
    float position = 0.7f;
    float spray = 0.35f;
    float pitch = 0.0f;      // semitones
    float spread = 0.75f;
    float reverse = 0.15f;
    float scan = 0.12f;
};

struct SpaceSettings
{
    bool mode = false;
    int room = 1;
    int pattern = 1;
    float wash = 0.55f;
    float echo = 0.35f;
    float time = 360.0f;     // ms
    float feedback = 0.43f;
};

struct Settings
{
    float colour = 0.94f;
    float spectral = 0.3f;
    float decay = 0.55f;
    float material = 0.0f;   // 0 Crystal, 1 Wood, 2 Metal, 3 Membrane, kept as the raw float
    float motion = 0.18f;
    float rate = 0.35f;      // Hz
    float width = 0.65f;
    float mix = 0.9f;
    float lowcut = 100.0f;   // Hz
    float transient = 0.22f;
    float output = -3.0f;    // dB
    int root = 0;
    int scale = 0;
    bool midi = false;
    bool bypass = false;
    CreativeSettings creative;
    GrainSettings grains;
    float layer = 0.0f;
    float layerTune = 0.0f;
    float layerPosition = 0.15f;
    float colorWavePosition = 0.0f;
    int sampleRoot = 60;
    int layerMode = 0;
    float colorEcho = 0.0f;
    int echoStyle = 0;
    SpaceSettings space;
};

} // namespace prism
