#pragma once

// Asks the X server to report a held key's repeats as repeated presses, without the release it otherwise puts
// before each one, on the display connection the framework's windows use. A hold then sees one press and one
// release whatever the key repeat does. Message thread, once a display is connected; does nothing without one.
void reportKeyRepeatsAsRepeats();
