#pragma once

// Looks up a file compiled into the program by its file name ("flute.wav", "play.svg"), case-sensitively,
// through the generated file-name table. Answers the bytes and stores their count in size; a name that is not
// embedded, or a null name, answers null with size 0. Reads only data compiled into the program. Any thread.
const char* findEmbeddedResource(const char* fileName, int& size) noexcept;
