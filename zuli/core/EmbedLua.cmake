# Turns the Lua sources of zuli/core into constant data (run with cmake -P at build time).
# Inputs: CORE_DIR (the folder of the .lua files), MODULES (module names separated by commas), OUTPUT (the .cpp).

function(kovo_lua_bytes variable path)
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the byte list into lines so the generated file stays readable by tools.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
    set(${variable} "{\n    ${bytes}0x00}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" module_list "${MODULES}")

set(body "")
kovo_lua_bytes(clock_bytes "${CORE_DIR}/clock.lua")
kovo_lua_bytes(core_bytes "${CORE_DIR}/core.lua")
string(APPEND body "const unsigned char kClockMetroScript[] = ${clock_bytes};\n\n")
string(APPEND body "const unsigned char kCoreScript[] = ${core_bytes};\n\n")

set(entries "")
foreach(module IN LISTS module_list)
    kovo_lua_bytes(module_bytes "${CORE_DIR}/${module}.lua")
    string(APPEND body "const unsigned char kModule_${module}[] = ${module_bytes};\n\n")
    string(APPEND entries "    {\"${module}\", \"@core/${module}.lua\", text(kModule_${module}, sizeof(kModule_${module}))},\n")
endforeach()

set(content "// Generated from zuli/core at build time; do not edit.
#include \"EmbeddedLua.h\"

namespace zuli
{
namespace
{
// Bytes above 127 (UTF-8 in the sources) do not fit a plain char initialiser, so the data is unsigned.
std::string_view text(const unsigned char* bytes, std::size_t sizeWithZero)
{
    return {reinterpret_cast<const char*>(bytes), sizeWithZero - 1};
}

${body}const EmbeddedModule kModules[] = {
${entries}};
} // namespace

std::string_view embeddedClockMetroScript() { return text(kClockMetroScript, sizeof(kClockMetroScript)); }
std::string_view embeddedCoreScript() { return text(kCoreScript, sizeof(kCoreScript)); }
const EmbeddedModule* embeddedModules() { return kModules; }
std::size_t embeddedModuleCount() { return sizeof(kModules) / sizeof(kModules[0]); }
} // namespace zuli
")

# Only touch the output when it changes, so unchanged sources do not recompile.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL content)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
