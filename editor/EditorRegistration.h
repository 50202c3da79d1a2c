#pragma once

// Makes KovoProcessor::createEditor answer the instrument's own window. The plug-in formats call it once at
// start-up; code that links the processor without the editor keeps the framework's generic editor.
void registerKovoEditor() noexcept;
