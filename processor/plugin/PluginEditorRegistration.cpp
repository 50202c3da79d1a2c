#include "EditorRegistration.h"

// Compiled into every plug-in format itself (not into the processor library, whose tests run without the editor),
// so a format's processors open the instrument's own window. Runs during static initialisation, before the
// format creates its first processor.
namespace
{
const bool editorRegistered = (registerKovoEditor(), true);
} // namespace
