// HeapSort: an in-place, unstable sort of fixed-size elements.
#include <string.h>

#include "base/base_library.h"

// Builds a max-heap inside the array, then repeatedly swaps the largest element behind the
// shrinking heap, which leaves ascending order. One scratch element serves all swaps.
static void Swap(uint8_t* a, uint8_t* b, size_t size, void* scratch) {
  memcpy(scratch, a, size);
  memcpy(a, b, size);
  memcpy(b, scratch, size);
}

// Both subtrees below root must already be heaps.
void HeapSiftDown(uint8_t* elements, size_t root, size_t count, size_t size, HeapCompareFn compare, void* scratch) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    // The larger child must move up, or it would end below its smaller sibling.
    if (child + 1 < count && compare(elements + child * size, elements + (child + 1) * size) < 0) child++;
    if (compare(elements + root * size, elements + child * size) >= 0) return;
    Swap(elements + root * size, elements + child * size, size, scratch);
    root = child;
  }
}

int32_t HeapSort(ZdContext* ctx, void* elements, size_t count, size_t size, HeapCompareFn compare) {
  if (count < 2 || size == 0) return 0;
  void* scratch = ZdAlloc(ctx, size);
  if (!scratch) return -1;
  uint8_t* e = static_cast<uint8_t*>(elements);
  // Starts at the last parent: for 5 elements, roots 1 and 0.
  for (size_t i = count / 2; i > 0; i--) HeapSiftDown(e, i - 1, count, size, compare, scratch);
  for (size_t end = count - 1; end > 0; end--) {
    Swap(e, e + end * size, size, scratch);
    HeapSiftDown(e, 0, end, size, compare, scratch);
  }
  ZdFree(scratch);
  return 0;
}
