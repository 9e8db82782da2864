#pragma once

#include <memory>
#include <string>

namespace vexlatest
{

// Ends the test program with a message when it is still alive after the given time: a hang (for
// example a reader that never finishes a read) becomes a quick, named failure.
class Watchdog
{
public:
    Watchdog(int seconds, std::string what);
    ~Watchdog();

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace vexlatest
