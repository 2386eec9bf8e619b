// Placing a page on its sheet: the page offset, margin pair, frame rectangle and page clip of its
// renderer, from the job's imposition, label and centring settings.
#pragma once

#include <cstdint>

struct JobContext;
struct PageRenderer;

void LayoutPage(JobContext* job, uint32_t slot, PageRenderer* r, uint16_t type);
// The margin pair scaled by percent for a scale kind: 4 (x, y), 2 (y, x), others (0, 0).
void ScaleByPercent(const int32_t margin[2], uint16_t kind, uint16_t percent, int32_t out[2]);

// Cells along a row of a label sheet of n cells (the integer square root).
uint32_t CellsPerRow(uint32_t n);
