#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace prism
{

// The one way a file a user hands us is opened for reading: samples, ambience beds, wavetable
// sources, the player's loop and preset files.
//
// The path is opened once, without blocking (O_RDONLY | O_NONBLOCK | O_CLOEXEC), the open
// descriptor is checked with fstat (a regular file, links followed, at most maxBytes bytes when
// maxBytes is not negative), and every byte is then read from that descriptor. Checking a path
// and then opening it again by name would let a named pipe renamed over the file in between
// block the caller in open() or read() until some other process writes to it, for ever.
//
// The stream's length is the size the file had when it was opened, and reads stop there even if
// the file grows. Null when the path is not a regular file, cannot be opened or is too large.
// Builds without POSIX descriptors check the path and then open it with juce::FileInputStream.
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes = -1);

// True for an existing regular file, after following links. A hint only (for a format's
// canHandleFile): whatever is read must come from openRegularFile.
bool isRegularFile(const juce::File& file);

} // namespace prism
