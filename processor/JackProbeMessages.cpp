/*
 * Loads the JACK library at run time and, once per process, gives its error and info output a
 * callback that drops messages matching a short prefix list and prints the rest.
 */
#include "JackProbeMessages.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace
{
void passOnUnlessProbe(const char* message)
{
    // The null test comes first because the prefix comparison reads the text.
    if (message != nullptr && !isJackServerProbeMessage(message))
        std::fprintf(stderr, "%s\n", message);
}
} // namespace

bool isJackServerProbeMessage(const char* message) noexcept
{
    static const char* const kProbeMessages[] = {
        "Cannot connect to server socket",
        "Cannot connect to server request channel",
        "jack server is not running or cannot be started",
        "JackShmReadWritePtr::~JackShmReadWritePtr - Init not done",
    };
    // Matches prefixes only: text after a listed phrase is accepted, text before it is not.
    for (const auto* probe : kProbeMessages)
        if (std::strncmp(message, probe, std::strlen(probe)) == 0)
            return true;
    return false;
}

void filterJackServerProbeMessages()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // The framework opens the same library later; this handle keeps it loaded meanwhile.
                       void* jack = dlopen("libjack.so.0", RTLD_LAZY);
                       if (jack == nullptr)
                           return;
                       using Callback = void (*)(const char*);
                       using Setter = void (*)(Callback);
                       // A setter the library does not export resolves to null and is skipped,
                       // leaving that stream unfiltered.
                       for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
                           if (auto* set = reinterpret_cast<Setter>(dlsym(jack, name)))
                               set(passOnUnlessProbe);
                   });
}
