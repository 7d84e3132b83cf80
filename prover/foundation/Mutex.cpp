#include "Mutex.h"

#include <fcntl.h>
#include <unistd.h>

Mutex::Mutex() { pthread_mutex_init(&mutex, nullptr); }
Mutex::Mutex(pthread_mutexattr_t* attr) { pthread_mutex_init(&mutex, attr); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex); }
int Mutex::lock() { return pthread_mutex_lock(&mutex); }
int Mutex::unlock() { return pthread_mutex_unlock(&mutex); }
int Mutex::trylock() { return pthread_mutex_trylock(&mutex); }

Semaphore::Semaphore() { sem_init(&sem, 0, 1); }
Semaphore::Semaphore(int pshared, int value) { sem_init(&sem, pshared, static_cast<unsigned>(value)); }
Semaphore::~Semaphore() { sem_destroy(&sem); }
int Semaphore::wait() { return sem_wait(&sem); }
int Semaphore::post() { return sem_post(&sem); }
int Semaphore::trywait() { return sem_trywait(&sem); }

int detach() {
  close(0);
  close(1);
  close(2);
  // Read and write: output of a detached process must go somewhere (a
  // descriptor open only for reading would make every write fail).
  int fd = open("/dev/null", O_RDWR);  // the lowest free descriptor: 0
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  return setpgid(0, 0);
}
