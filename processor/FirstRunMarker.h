#pragma once

// The marker file "first_run_bootstrap.json" in the settings folder records that the embedded flute sample was
// loaded into the first loop of the standalone application. Message thread.

// True when the file holds an object whose "default_flute_loaded" is the boolean true. An absent file answers
// false quietly; every other problem is logged and answers false, so the import is tried again.
bool readFirstRunMarker();

// Writes {"default_flute_loaded": true} with CR LF line endings, replacing the old file whole.
bool writeFirstRunMarker();
