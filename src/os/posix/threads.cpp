/*
 * Puts POSIX threads and a mutex-and-condition monitor behind opaque Handles. A joinable thread is
 * a heap record that the new thread reads its work and argument from. join_thread waits for it and
 * then frees the record, so the handle is dead afterwards. Detached threads go through
 * std::thread. The monitor's waits must be called between enter_monitor and leave_monitor.
 */
#include <pthread.h>
#include <time.h>

#include <new>
#include <system_error>
#include <thread>

#include "os/os.h"

namespace os {

namespace {

struct Thread {
  pthread_t id;
  ThreadWork work;
  void* argument;
};

void* run_thread(void* parameter) {
  auto* thread = static_cast<Thread*>(parameter);
  thread->work(thread->argument);
  return nullptr;
}

// The condition waits by the monotonic clock: a change of the system's time neither cuts a timed
// wait short nor makes it last.
struct Monitor {
  Monitor() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition;
};

Monitor& monitor_of(Handle monitor) { return *static_cast<Monitor*>(monitor); }

}  // namespace

Handle start_joinable_thread(ThreadWork work, void* argument) {
  // The record lives on the heap so that run_thread can still read it after this function returns.
  auto* thread = new (std::nothrow) Thread{{}, work, argument};
  if (thread == nullptr) return nullptr;
  // On failure no thread ever saw the record, so freeing it here is its only release.
  if (pthread_create(&thread->id, nullptr, run_thread, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

bool start_thread(ThreadWork work, void* argument) {
  try {
    // std::thread reports a failure to start by throwing system_error, which this turns into
    // false.
    std::thread(work, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void join_thread(Handle thread) {
  // The join comes before the delete because the thread reads the record until its work returns.
  pthread_join(static_cast<Thread*>(thread)->id, nullptr);
  delete static_cast<Thread*>(thread);
}

Handle create_monitor() { return new (std::nothrow) Monitor; }

void destroy_monitor(Handle monitor) {
  pthread_cond_destroy(&monitor_of(monitor).condition);
  pthread_mutex_destroy(&monitor_of(monitor).lock);
  delete static_cast<Monitor*>(monitor);
}

void enter_monitor(Handle monitor) { pthread_mutex_lock(&monitor_of(monitor).lock); }

void leave_monitor(Handle monitor) { pthread_mutex_unlock(&monitor_of(monitor).lock); }

void wait_in_monitor(Handle monitor) { pthread_cond_wait(&monitor_of(monitor).condition, &monitor_of(monitor).lock); }

void wait_in_monitor_for(Handle monitor, std::uint32_t milliseconds) {
  timespec until{};
  // Example: 2500 ms with tv_nsec at 800000000 adds 2 s and 500000000 ns; the 1300000000 carries
  // into a third second, leaving 300000000.
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_nsec -= 1'000'000'000;
    ++until.tv_sec;
  }
  // A timeout returns just as a wake does, so callers recheck their own condition.
  pthread_cond_timedwait(&monitor_of(monitor).condition, &monitor_of(monitor).lock, &until);
}

void wake_monitor(Handle monitor) { pthread_cond_broadcast(&monitor_of(monitor).condition); }

}  // namespace os
