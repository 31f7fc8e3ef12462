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
      // Takes only a published instance, by compare-exchange: a claim that
      // another thread is building under ("being built") is never wiped, or
      // a third caller would build a second instance beside it and one of
      // them would never be deleted. A destroy that meets a claim waits for
      // the builder to publish (or give up).
      std::uintptr_t old = InterlockedCompareExchange(&s_pInstance, 0, 0);
      for (;;) {
        if (old == 0) return nullptr;
        if (old == kBuilding) {
          SwitchToThread();
          old = InterlockedCompareExchange(&s_pInstance, 0, 0);
          continue;
        }
        const std::uintptr_t seen = InterlockedCompareExchange(&s_pInstance, 0, old);
        if (seen == old) break;
        old = seen;  // released and rebuilt meanwhile: try again with what is there now
      }
      delete reinterpret_cast<T*>(old);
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
