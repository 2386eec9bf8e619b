// HeapCompact: the least form the job engine needs until the heap's own lands.
#pragma once

#include "vkr/win/memory.h"

// Answers the size of the largest block the heap could still hand out (0 and ERROR_INVALID_HANDLE for a
// heap that does not exist). Blocks come from the C heap, so there is nothing to coalesce.
VKR_API SIZE_T HeapCompact(HANDLE hHeap, DWORD dwFlags);
