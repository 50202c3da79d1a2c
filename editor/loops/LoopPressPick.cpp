/*
 * Resolves a press to one view index: nearestPressTie narrows the hits to those at the smallest
 * distance, pressedViewOfTie then picks among them.
 */
#include "LoopPressPick.h"

#include <algorithm>

std::vector<std::size_t> nearestPressTie(const std::vector<std::optional<float>>& hitDistances)
{
    std::optional<float> nearest;
    for (const auto& distance : hitDistances)
        if (distance && (!nearest || *distance < *nearest))
            nearest = distance;
    std::vector<std::size_t> tie;
    for (std::size_t i = 0; i < hitDistances.size(); ++i)
        if (hitDistances[i] && nearest && *hitDistances[i] == *nearest)
            tie.push_back(i);
    return tie;
}

std::optional<std::size_t> pressedViewOfTie(const std::vector<std::size_t>& tie, std::optional<std::size_t> selected)
{
    if (tie.empty())
        return std::nullopt;
    // A selected index outside the tie counts as none; with tie {1, 4}, selected 1 gives 4 and
    // selected 4 gives 1.
    const auto at = selected ? std::find(tie.begin(), tie.end(), *selected) : tie.end();
    if (at == tie.end())
        return tie.front();
    return std::next(at) == tie.end() ? tie.front() : *std::next(at);
}
