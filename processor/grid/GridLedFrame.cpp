#include "GridController.h"

#include "KovoProcessor.h"

#include <algorithm>

// The LED frame the grid runtime asks for every 16 ms. Grid worker thread.

void GridController::renderLeds(int cols, int rows, std::vector<float>& frame)
{
    frame.assign(static_cast<std::size_t>(std::max(cols, 0)) * static_cast<std::size_t>(std::max(rows, 0)), 0.0f);
}
