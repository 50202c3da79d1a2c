#pragma once

#include "HostRecords.h"

// The patch a loop a script creates gets once the processor has made it: every plain value of the options, and of
// each LFO only the fields away from their defaults (period 2, bounds 0 or, for the rate LFO, 1, inactive), so
// options that leave every LFO alone need no control state of the new loop. A NaN counts as away from its default.
zuli::LoopPropertyPatch makeCreationPatch(const zuli::LoopCreateOptions& options);
