#pragma once

#include <dlfcn.h>

#include <cstdlib>

// JUCE creates its windows with the window-manager protocol atoms of the X server, which a bare
// virtual display (no window manager, no other client yet) does not have. Interning them once,
// before JUCE opens its own connection, lets a window be created on such a display too. Call it
// before the first window; without a display, or without libX11, it does nothing.
inline void internWindowManagerAtoms()
{
    static const bool done = []
    {
        if (std::getenv("DISPLAY") == nullptr)
            return false;
        auto* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
        if (open == nullptr || intern == nullptr)
            return false;
        // The connection stays open for the whole program: a bare X server forgets its atoms
        // when its last client leaves.
        auto* display = open(nullptr);
        if (display == nullptr)
            return false;
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_FRAME_EXTENTS" })
            intern(display, name, 0);
        return true;
    }();
    (void) done;
}
