#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tulva::service {

// The service's own background threads (the writer, the log syncer, the
// checkpointer) each loop on a condition variable until asked to stop.

// Starts `body` on a thread named `name`, which is how top, perf and /proc
// tell the threads apart.
template <typename Body>
std::thread startNamedThread(const char* name, Body body) {
  std::thread thread(std::move(body));
  pthread_setname_np(thread.native_handle(), name);
  return thread;
}

// Sets `stopping` under `mutex`, wakes the loop waiting on `wake` and waits
// for its thread to end.
inline void stopThread(std::mutex& mutex, std::condition_variable& wake, bool& stopping,
                       std::thread& thread) {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

}  // namespace tulva::service
