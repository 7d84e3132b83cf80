// Thin wrappers over the POSIX thread mutex and unnamed semaphore, and a helper
// that detaches a process from its terminal. Every operation returns the result
// of the POSIX call it makes, unchanged.
#pragma once

#include <pthread.h>
#include <semaphore.h>

class Mutex {
 public:
  Mutex();                            // default attributes: normal, not recursive
  explicit Mutex(pthread_mutexattr_t* attr);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  int lock();
  int unlock();
  int trylock();

 private:
  pthread_mutex_t mutex;
};

class Semaphore {
 public:
  Semaphore();                        // shared by the threads of one process, value 1
  Semaphore(int pshared, int value);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  int wait();
  int post();
  int trywait();

 private:
  sem_t sem;
};

// Closes descriptors 0-2, reopens them on /dev/null and makes the process the
// leader of a new process group; returns the result of setpgid.
int detach();
