#include "KovoProcessor.h"

// The grid controller's part of the processor: the runtime's callbacks and the steps of the audio callback, each
// handed to the controller.

void KovoProcessor::queueGridInput(std::int32_t column, std::int32_t row, bool pressed)
{
    gridController.queueInput(column, row, pressed);
}

void KovoProcessor::renderGridLeds(std::int32_t columns, std::int32_t rows, std::vector<float>& levels)
{
    gridController.renderLeds(columns, rows, levels);
}

void KovoProcessor::syncMonomeConnection()
{
    gridController.syncConnection();
}

void KovoProcessor::tickGridAssignHold(double now)
{
    gridController.tickAssignHold(now);
}

void KovoProcessor::dispatchGridEvents()
{
    gridController.dispatchEvents();
}

void KovoProcessor::advanceGridPatterns(double blockSeconds)
{
    gridController.advancePatterns(blockSeconds);
}
