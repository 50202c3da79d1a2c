#pragma once

// The one clock of the editor: seconds of the framework's high-resolution millisecond counter. Holds, hover
// selection, banners and particle steps all compare times taken from it.
double nowSeconds();

// Keeps a timer on a cadence of a whole number of frames a second. The framework's timers count whole milliseconds,
// and a period of 1000 / 60 ms taken as 16 ms runs 62.5 frames a second: every frame's work four per cent more
// often than the display shows, and an animation stepped by frames four per cent fast. Each frame is due a period
// after the last one was due; one that comes more than a period late starts the count again.
class FrameCadence
{
public:
    explicit FrameCadence(int framesPerSecond) : periodMs(1000.0 / framesPerSecond) {}

    // At a frame (now, in milliseconds of the editor's clock), the whole milliseconds until the next one is due.
    int millisecondsToNextFrame(double nowMs);

private:
    double periodMs;
    double dueMs = 0.0;
    bool started = false;
};
