#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// Which loop view a press on the loop area goes to. Each view in creation order answers the squared distance from
// the press to its centre when the press hits it (none otherwise). The nearest centre wins; views whose centres lie
// at exactly that distance form a tie (loops that sit on top of each other), in creation order.
std::vector<std::size_t> nearestPressTie(const std::vector<std::optional<float>>& hitDistances);

// The view of the tie a press goes to: the first one, or, when the selected view is in the tie and the press was
// not a cut on its ring, the one after it (after the last, the first again), so that repeated presses on a stack
// of loops select each of them in turn. Nothing for an empty tie.
std::optional<std::size_t> pressedViewOfTie(const std::vector<std::size_t>& tie, std::optional<std::size_t> selected);
