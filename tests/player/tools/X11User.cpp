// Stands in for the parts of a desktop that the player's end-to-end test needs on a virtual
// display without a window manager.
//
// Usage: vexla_x11_user prepare
//            Creates the window-manager atoms (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE, ...)
//            that a window manager would have created before any application starts, so that
//            an application that looks them up finds them. Start the X server with -noreset so
//            that they outlive this call.
//        vexla_x11_user close <window id>
//            Asks the window to close the way a window manager does when the user clicks the
//            close button: a WM_DELETE_WINDOW client message. The id is decimal or 0x hex, as
//            xdotool prints it.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_SUPPORTED", "_NET_WM_NAME",
};

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s prepare | close <window id>\n", program);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    const bool prepare = argc == 2 && std::strcmp(argv[1], "prepare") == 0;
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    if (! prepare && ! close)
        return usage(argv[0]);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }

    int result = 0;
    if (prepare)
    {
        for (const char* name : windowManagerAtoms)
            if (XInternAtom(display, name, False) == None)
                result = 1;
    }
    else
    {
        const auto window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        result = XSendEvent(display, window, False, NoEventMask, &event) != 0 ? 0 : 1;
    }

    XSync(display, False);
    XCloseDisplay(display);
    return result;
}
