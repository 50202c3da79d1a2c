// Asks every window with the given title on the display to close, the way a window manager's close button does (a
// WM_DELETE_WINDOW message), so the application quits through its own close path.
// Usage: kovo_close_window TITLE   (the display comes from DISPLAY). Exits 0 when at least one window was asked.
//        kovo_close_window --prepare   creates the two protocol atoms that a desktop's window manager always has. The
//        framework offers the close protocol only when they exist, so a bare virtual display needs this before the
//        application starts.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace
{
int askToClose(Display* display, Window window, const std::string& title)
{
    int asked = 0;
    // The framework writes the title as UTF-8 text, which XFetchName does not read; the bytes compare as they are.
    XTextProperty name{};
    if (XGetWMName(display, window, &name) != 0 && name.value != nullptr)
    {
        if (title == std::string(reinterpret_cast<const char*>(name.value), name.nitems))
        {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            asked = 1;
        }
        XFree(name.value);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            asked += askToClose(display, children[i], title);
        if (children != nullptr)
            XFree(children);
    }
    return asked;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (std::string(argv[1]) == "--prepare")
    {
        XCloseDisplay(display);
        return protocols != None && deleteWindow != None ? 0 : 1;
    }
    const int asked = askToClose(display, DefaultRootWindow(display), argv[1]);
    XFlush(display);
    XCloseDisplay(display);
    if (asked == 0)
    {
        std::fprintf(stderr, "no window titled '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
