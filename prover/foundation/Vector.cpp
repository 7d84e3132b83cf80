/*
 * Keeps an array of slots whose first count entries are in use, while the spare slots behind them
 * stay null. Positional calls check the index against count, so a spare slot is out of reach.
 * Removals drop or shift pointers and leave the capacity as it is; growth and recompacting replace
 * the array.
 */
#include "Vector.h"

#include <climits>

Vector::Vector() : items(nullptr), count(0), capacity(0), step(1) {}

Vector::Vector(int s) : items(nullptr), count(0), capacity(0), step(s < 1 ? 1 : s) {}

Vector::~Vector() { delete[] items; }

void Vector::addElement(char* element) {
  if (count == capacity) {
    // By step while the array is small; past LINEAR_SLOTS by at least its own
    // size, so that a list read from a long input (a SET OF with a million
    // values) costs linear time, not quadratic.
    int more = capacity >= LINEAR_SLOTS && capacity > step && capacity <= INT_MAX / 2 ? capacity : step;
    // With step 10, capacity 1020 grows to 1030, and the next growth doubles that to 2060.
    char** grown = new char*[capacity + more];
    for (int i = 0; i < count; ++i) grown[i] = items[i];
    for (int i = count; i < capacity + more; ++i) grown[i] = nullptr;
    delete[] items;
    items = grown;
    capacity += more;
  }
  items[count++] = element;
}

char* Vector::elementAt(int i) const {
  if (!items || i < 0 || i >= count) return nullptr;
  return items[i];
}

unsigned char Vector::setElementAt(char* element, int i) {
  if (!items || i < 0 || i >= count) return 0;
  items[i] = element;
  return 1;
}

unsigned char Vector::clearElementAt(int i) { return setElementAt(nullptr, i); }

unsigned char Vector::invalidateElement(int i) { return setElementAt(nullptr, i); }

void Vector::removeElement() {
  if (count <= 0) return;
  items[--count] = nullptr;
}

unsigned char Vector::removeElementAt(int i) {
  if (!items || i < 0 || i >= count) return 0;
  for (int k = i; k < count - 1; ++k) items[k] = items[k + 1];
  items[--count] = nullptr;
  return 1;
}

void Vector::recompactElements() {
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (items[i]) ++kept;
  // With no element left the array is null and the capacity 0, so the next addElement allocates
  // step slots.
  char** compact = kept ? new char*[kept] : nullptr;
  int k = 0;
  for (int i = 0; i < count; ++i)
    if (items[i]) compact[k++] = items[i];
  delete[] items;
  items = compact;
  count = kept;
  capacity = kept;
}

Vector* Vector::clone() const {
  Vector* v = new Vector(step);
  // The extra slot leaves room for one addElement before the copy has to grow.
  v->items = new char*[count + 1];
  for (int i = 0; i <= count; ++i) v->items[i] = nullptr;
  v->count = count;
  v->capacity = count + 1;
  return v;
}
