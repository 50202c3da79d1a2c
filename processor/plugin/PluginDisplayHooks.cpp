#include "KovoProcessor.h"
#include "PluginDisplayConnection.h"

// Compiled into the VST3 and LV2 formats: registers their display handling during static initialisation, before
// the format creates its first processor.
namespace
{
const bool displayHooksRegistered =
    (KovoProcessor::setDisplayHooks({releasePluginDisplaySoon, connectPluginDisplayForEditor}), true);
} // namespace
