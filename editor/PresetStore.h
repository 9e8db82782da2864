#pragma once

// User presets: one file per preset, directly in one folder.
//
// File layout (".zvpreset"):
//   offset 0      4 bytes   magic "ZVP1", the little-endian 32-bit integer 0x3150565A
//   offset 4      n + 1     the preset's name: its UTF-8 bytes and one zero byte (1 to 64 characters)
//   offset 5 + n  the rest  the payload (the processor's saved state), at least one byte
// There is no version, length or checksum. Files are named by a random UUID; the name a user sees
// lives only inside the file, so no name ever becomes part of a path, and renaming rewrites the
// same file.
//
// Message thread only. Nothing is cached or locked: every listing scans the folder again.

#include <juce_core/juce_core.h>

#include <vector>

class PresetStore
{
public:
    struct Entry
    {
        juce::String name;
        juce::File file;
    };

    static constexpr juce::uint32 magic = 0x3150565A;          // "ZVP1" read as little-endian
    static constexpr int maxNameLength = 64;                   // characters, as juce::String counts them
    static constexpr int maxNameBytes = 4 * maxNameLength;     // a character takes at most 4 bytes
    static constexpr int headerBytes = 4 + maxNameBytes + 1;   // the most a listing reads of a file
    static constexpr juce::int64 maxFileSize = 33554432;       // 32 MiB: the largest file read

    explicit PresetStore(juce::File presetFolder) : folder(std::move(presetFolder)) {}

    // The presets in the folder, sorted by name in natural, case-insensitive order. A file is
    // listed when it is a regular file (after following links) named "*.zvpreset" directly in the
    // folder, starts with the magic and holds a valid name. An absent folder lists nothing.
    std::vector<Entry> list() const;

    // Appends the entry's payload to `payload`. False when the file is not a regular file, does
    // not open, is larger than maxFileSize, does not start with the magic, or has no payload byte.
    bool read(const Entry& entry, juce::MemoryBlock& payload) const;

    // A new file name in the folder (a fresh UUID + ".zvpreset"). Creates nothing.
    juce::File newFile() const;

    // Writes the preset to a temporary file beside the target and moves it over the target, so a
    // failed write leaves the old file as it was. False when the name is not 1 to 64 characters,
    // the payload is empty, the file would be larger than maxFileSize (checked before anything is
    // created), or any step of writing fails.
    bool write(const juce::File& target, const juce::String& name, const juce::MemoryBlock& payload) const;

    // The name in a preset's header, read from the stream's start: reads at most headerBytes.
    // False (and `name` untouched) when the magic is missing or the name is empty, longer than 64
    // characters or not strict UTF-8 (no overlong form, surrogate or 5-byte sequence). A name that
    // runs to the end of the stream without its zero byte still counts as a name.
    static bool readHeader(juce::InputStream& stream, juce::String& name);

    juce::File folder;
};
