#pragma once

// The plug-in formats' handling of the host's X display (message thread unless said otherwise).

// Called at the end of every processor's construction, on any thread: gives up the framework's display
// connection soon after, on the message thread, unless a window of this plug-in is open.
void releasePluginDisplaySoon();

// Called before an editor is made: connects to the display again where it was given up, and keeps a display
// that goes away from ending the host.
void connectPluginDisplayForEditor();
