#pragma once

#include <cstddef>
#include <string_view>

namespace zuli
{
// One library module compiled into the program: its require name, the chunk name Lua shows in messages, and its
// source text.
struct EmbeddedModule
{
    std::string_view name;
    std::string_view chunkName;
    std::string_view source;
};

// The texts are generated at build time from zuli/core/*.lua; each is followed by a zero byte, so data() also
// serves as a C string. Any thread.
std::string_view embeddedClockMetroScript();
std::string_view embeddedCoreScript();
const EmbeddedModule* embeddedModules();
std::size_t embeddedModuleCount();

// The module of exactly that name, or null.
const EmbeddedModule* findEmbeddedModule(std::string_view name);
} // namespace zuli
