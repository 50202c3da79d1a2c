#include "PluginDisplayConnection.h"
#include "KeyRepeatReports.h"

// The framework declares its X window system only with Xlib's headers, whose macros stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <iostream>

// Compiled into the VST3 and LV2 formats only. The framework's plug-in message thread connects to the X display
// as soon as a host makes an instance (to ":0" when DISPLAY is unset), and Xlib ends the whole process when a
// display it is connected to goes away. A headless host that runs the instrument must neither need a display nor
// die with one, so an instance without a window gives that connection back at once, the editor connects again
// when it opens, and a display lost while connected only ends the connection.
namespace
{
std::atomic<bool> lossReported{false};

void keepProcessAliveOnDisplayLoss(Display* display, void*)
{
    // Xlib marks the connection dead once this returns; the framework's loop must stop polling its socket.
    juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
    if (!lossReported.exchange(true))
        std::cerr << "[lifecycle] the X display connection was lost; the instrument goes on without its window"
                  << std::endl;
}

void guardConnection(juce::XWindowSystem& windowSystem)
{
    if (auto* display = windowSystem.getDisplay())
        XSetIOErrorExitHandler(display, keepProcessAliveOnDisplayLoss, nullptr);
}

void releaseDisplayWithoutWindows()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr)
        return;
    if (juce::ComponentPeer::getNumPeers() > 0)
    {
        guardConnection(*windowSystem);
        return;
    }
    juce::XWindowSystem::deleteInstance();
    std::cerr << "[lifecycle] display connection closed until an editor opens" << std::endl;
}

} // namespace

void releasePluginDisplaySoon()
{
    // The message thread may take a while to give the connection back: until then a display that goes away must
    // not end the host either.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        guardConnection(*windowSystem);
    juce::MessageManager::callAsync(releaseDisplayWithoutWindows);
}

void connectPluginDisplayForEditor()
{
    const bool reconnecting = juce::XWindowSystem::getInstanceWithoutCreating() == nullptr;
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (reconnecting)
    {
        // The desktop's screens were read while no display was connected.
        const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays()).refresh();
        lossReported.store(false);
    }
    guardConnection(*windowSystem);
    reportKeyRepeatsAsRepeats();
}
