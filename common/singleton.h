// CQVSingleton<T>: one lazily built, process-wide instance of T, created by
// whichever thread asks first and deleted only by Instance(true).
//
// The slot holds 0 (none), 1 (being built) or the instance's address. The
// access path is one compare-exchange; callers that meet 1 yield until the
// builder publishes. A constructor that throws returns the slot to 0, so a
// later call can build again.
#pragma once

#include <cstdint>

#include "platform/sync.h"

template <typename T>
class CQVSingleton {
 public:
  static T* Instance(bool destroy = false) {
    if (destroy) {
      std::uintptr_t old;
      // A destroy while another thread is still building waits for it to
      // publish (or give up), so the instance is never leaked.
      while ((old = InterlockedCompareExchange(&s_pInstance, 0, 0)) == kBuilding) {
        SwitchToThread();
      }
      old = InterlockedExchange(&s_pInstance, 0);
      if (old != 0 && old != kBuilding) delete reinterpret_cast<T*>(old);
      return nullptr;
    }
    std::uintptr_t old = InterlockedCompareExchange(&s_pInstance, kBuilding, 0);
    while (old == kBuilding) {
      SwitchToThread();
      old = InterlockedCompareExchange(&s_pInstance, kBuilding, 0);
    }
    if (old != 0) return reinterpret_cast<T*>(old);
    T* instance = nullptr;
    try {
      instance = new T();
    } catch (...) {
      InterlockedExchange(&s_pInstance, 0);
      throw;
    }
    InterlockedExchange(&s_pInstance, reinterpret_cast<std::uintptr_t>(instance));
    return instance;
  }

 protected:
  CQVSingleton() = default;
  ~CQVSingleton() = default;

 private:
  static constexpr std::uintptr_t kBuilding = 1;
  static inline InterlockedWord s_pInstance{0};
};
