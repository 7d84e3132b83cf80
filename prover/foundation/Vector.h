// Growable array of untyped pointers under every list and set of the library.
// The vector never owns the elements: the list that holds it releases them.
#pragma once

class Vector {
 public:
  // Up to this capacity a full array grows by step; beyond it by at least as
  // many slots as it has.
  static const int LINEAR_SLOTS = 1024;

  Vector();
  // step: slots added when the array is full (at least 1).
  explicit Vector(int step);
  // Releases the slot array only.
  ~Vector();

  void addElement(char* element);
  // Null when there is no array or i is outside 0..count-1.
  char* elementAt(int i) const;
  // Stores the pointer (the previous one is not released); false when out of range.
  unsigned char setElementAt(char* element, int i);
  // Slot i becomes null; the element is not released.
  unsigned char clearElementAt(int i);
  unsigned char invalidateElement(int i);
  // Drops the last element (not released).
  void removeElement();
  // Closes the gap at i (the element is not released); false when out of range.
  unsigned char removeElementAt(int i);
  // Removes the null slots, keeping the order; the array then has exactly as
  // many slots as elements.
  void recompactElements();
  int getCount() const { return count; }
  int getCapacity() const { return capacity; }
  int getStep() const { return step; }
  // Same count and step with a fresh array of count + 1 null slots: the caller
  // fills the slots with copies of the elements through setElementAt.
  Vector* clone() const;

 protected:
  char** items;
  int count;
  int capacity;
  int step;

 private:
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
};
