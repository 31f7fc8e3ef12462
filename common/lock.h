// CQVCriticalSection: a re-entrant lock; CQVAutoLock: holds one for a block.
#pragma once

#include "platform/sync.h"

// CQVCriticalSection sets up a platform critical section when it is constructed and releases it
// when it is destroyed. CQVAutoLock calls Lock in its constructor and Unlock in its destructor, so
// the section is held for the guard's scope and is let go on early returns and exceptions too.
class CQVCriticalSection {
 public:
  CQVCriticalSection() { InitializeCriticalSection(&m_cs); }
  virtual ~CQVCriticalSection() { DeleteCriticalSection(&m_cs); }
  CQVCriticalSection(const CQVCriticalSection&) = delete;
  CQVCriticalSection& operator=(const CQVCriticalSection&) = delete;

  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CQVAutoLock {
 public:
  explicit CQVAutoLock(CQVCriticalSection& cs) : m_pcs(&cs) { m_pcs->Lock(); }
  ~CQVAutoLock() { m_pcs->Unlock(); }
  CQVAutoLock(const CQVAutoLock&) = delete;
  CQVAutoLock& operator=(const CQVAutoLock&) = delete;

 private:
  CQVCriticalSection* m_pcs;
};
