/*
 * Looks up an embedded module by exact, case-sensitive name, scanning the generated table from its
 * start.
 */
#include "EmbeddedLua.h"

namespace zuli
{
const EmbeddedModule* findEmbeddedModule(std::string_view name)
{
    const EmbeddedModule* modules = embeddedModules();
    for (std::size_t i = 0; i < embeddedModuleCount(); ++i)
        if (modules[i].name == name)
            return &modules[i];
    return nullptr;
}
} // namespace zuli
