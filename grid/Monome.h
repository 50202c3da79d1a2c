#pragma once

#include "StopSignal.h"

#include <cstdint>

// A small serial layer for monome grids with the calls of the libmonome library that the serial grid
// backend needs, written for POSIX serial ports. A device speaks mext or series; which one is told by the
// USB serial number behind the port (series devices carry "m64-", "m128-" or "m256-" serials), and any
// other port is asked the mext way for its id and size.
//
// Return contract: monome_open answers a device or null; the handler and LED calls answer 0 on success;
// monome_event_handle_next answers a negative value on a read error, 0 when no event was there and a
// positive value when it handled one. A device is used by one thread at a time.
namespace kovo::monome
{
struct MonomeDevice;

enum MonomeEventType
{
    MONOME_BUTTON_UP = 0,
    MONOME_BUTTON_DOWN = 1,
    MONOME_EVENT_TYPE_COUNT
};

struct MonomeEvent
{
    MonomeDevice* device = nullptr;
    MonomeEventType type = MONOME_BUTTON_UP;
    unsigned x = 0;
    unsigned y = 0;
};

using MonomeEventHandler = void (*)(const MonomeEvent& event, void* userData);

// How long a mext grid has to answer its id and size requests.
constexpr int kMextIdentifyTimeoutMs = 500;

// Opens the grid on a serial port. A stop requested on `cancel` ends the wait for the grid's answers early
// (and the open then fails).
MonomeDevice* monome_open(const char* port, const StopSignal* cancel = nullptr);
// Opens a series grid whose serial number is known; the model (and so the size) follows from it.
MonomeDevice* monome_open_series(const char* port, const char* serial);
void monome_close(MonomeDevice* device);

int monome_register_handler(MonomeDevice* device, MonomeEventType type, MonomeEventHandler handler, void* userData);
int monome_unregister_handler(MonomeDevice* device, MonomeEventType type);
int monome_event_handle_next(MonomeDevice* device);

int monome_led_level_all(MonomeDevice* device, unsigned level);
int monome_led_all(MonomeDevice* device, unsigned on);
// 64 row-major levels 0..15 of the 8 x 8 block at (xOffset, yOffset).
int monome_led_level_map(MonomeDevice* device, unsigned xOffset, unsigned yOffset, const std::uint8_t* levels);

// Null when the device did not tell.
const char* monome_get_serial(MonomeDevice* device);
const char* monome_get_friendly_name(MonomeDevice* device);
const char* monome_get_proto(MonomeDevice* device);
int monome_get_rows(MonomeDevice* device);
int monome_get_cols(MonomeDevice* device);
} // namespace kovo::monome
