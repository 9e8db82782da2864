#include "engine/RegularFile.h"

#include <filesystem>
#include <system_error>

namespace prism
{

bool isRegularFile(const juce::File& file)
{
    const auto& name = file.getFullPathName();
    if (name.isEmpty())
        return false;
#if JUCE_WINDOWS
    const std::filesystem::path path(name.toWideCharPointer());
#else
    const std::filesystem::path path(name.toStdString());
#endif
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::regular;
}

} // namespace prism
