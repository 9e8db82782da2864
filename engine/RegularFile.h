#pragma once

#include <juce_core/juce_core.h>

namespace prism
{

// True for an existing regular file, after following links. Folders, named pipes, sockets and
// devices are refused: opening a pipe blocks until some other process writes to it, so nothing
// that reads a user's file on the message thread may open one.
bool isRegularFile(const juce::File& file);

} // namespace prism
