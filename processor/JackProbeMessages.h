#pragma once

// The standalone application's device list asks the JACK library for a server at start-up; without one running, the
// library prints its failed connection attempts, ten lines for nothing that happened. This routes the library's
// messages through a filter that drops those and passes every other message on to the standard error stream.
// The framework silences the library itself once it has opened a JACK device. Safe to call more than once; does
// nothing where the library is not installed. Message thread, before the device list is built.
void filterJackServerProbeMessages();

// Whether a message of the JACK library is one of its reports of a server that is not there.
bool isJackServerProbeMessage(const char* message) noexcept;
