#pragma once
// Fixed-capacity binary min-heap of item pointers keyed by a float.
//
// Watch for: inserting into a full queue overwrites the top entry (the
// smallest key) and releases that entry's item; everything else leaves item
// ownership with the caller, and destruction releases the heap, not the items.

#include <QtGlobal>

#include <utility>
#include <vector>

template <typename Item>
class PriorityQueue {
public:
  struct Entry {
    Item* item = nullptr;
    float key = 0.0f;
  };

  // @param capacity  most entries the queue holds at once
  explicit PriorityQueue(int capacity)
      : heap(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1), capacity(capacity > 0 ? capacity : 0), size(0) {}
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;

  // Adds item with key. Ties keep insertion order towards the root: equal keys
  // stop the rise. When full, the new entry replaces entry 1 and that entry's
  // item is deleted; a queue of capacity 0 deletes the new item at once.
  void insert(Item* item, float key) {
    if (capacity == 0) {
      delete item;
      return;
    }
    if (size == capacity) {
      delete heap[1].item;
      heap[1] = Entry{item, key};
      siftDown(1, capacity);
      return;
    }
    ++size;
    int i = size;
    heap[static_cast<size_t>(i)] = Entry{item, key};
    while (i > 1 && heap[static_cast<size_t>(i)].key < heap[static_cast<size_t>(i / 2)].key) {
      std::swap(heap[static_cast<size_t>(i)], heap[static_cast<size_t>(i / 2)]);
      i /= 2;
    }
  }

  // An entry with a smallest key. Empty queue: warns and answers an entry
  // with a null item.
  const Entry& getTop() const {
    if (isEmpty()) {
      qWarning("ASSERT: \"%s\" in %s (%d)", "!isEmpty()", sourceFile, 288);
      return heap[0];
    }
    return heap[1];
  }

  // Drops the top entry without releasing its item. Empty queue: warns and
  // leaves the queue as it is.
  void removeTop() {
    if (isEmpty()) {
      qWarning("ASSERT: \"%s\" in %s (%d)", "!isEmpty()", sourceFile, 304);
      return;
    }
    heap[1] = heap[static_cast<size_t>(size)];
    siftDown(1, size);
    heap[static_cast<size_t>(size)] = Entry();
    --size;
  }

  bool isEmpty() const { return size == 0; }
  int getSize() const { return size; }
  int getCapacity() const { return capacity; }

private:
  static constexpr const char* sourceFile = "Core/DataStructures/src/PriorityQueue";

  void siftDown(int a, int len) {
    while (a <= len / 2) {
      int c = 2 * a;
      if (c + 1 <= len && heap[static_cast<size_t>(c + 1)].key < heap[static_cast<size_t>(c)].key) ++c;
      if (!(heap[static_cast<size_t>(c)].key < heap[static_cast<size_t>(a)].key)) return;
      std::swap(heap[static_cast<size_t>(c)], heap[static_cast<size_t>(a)]);
      a = c;
    }
  }

  // 1-based; index 0 holds no entry.
  std::vector<Entry> heap;
  int capacity;
  int size;
};
