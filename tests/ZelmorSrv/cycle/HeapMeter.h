#pragma once
// The bytes this test program holds through operator new, and the most it
// held since a mark: for tests that check how much memory a step takes,
// without looking at a clock. Every test of the program allocates through it.

#include <cstddef>

namespace heap_meter {

// Starts a new peak at the bytes held now.
void MarkPeak();
// The most bytes held since MarkPeak beyond those held at the mark.
std::size_t PeakSinceMark();

} // namespace heap_meter
