// The hand-offs' lock and condition variable on Windows (the interface is
// sync.h): SRWLOCK and CONDITION_VARIABLE, each held in the pointer-sized
// field that the system's type is.
#include <windows.h>

#include "base/sync.h"

namespace korvalis::parallel {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK srw(Mutex& m) { return reinterpret_cast<PSRWLOCK>(&m.state); }
PCONDITION_VARIABLE cv(CondVar& c) { return reinterpret_cast<PCONDITION_VARIABLE>(&c.state); }
}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(*this)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(*this)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(*this)) != 0; }

void CondVar::notify_one() { WakeConditionVariable(cv(*this)); }
void CondVar::notify_all() { WakeAllConditionVariable(cv(*this)); }
void CondVar::wait(std::unique_lock<Mutex>& lock) { SleepConditionVariableSRW(cv(*this), srw(*lock.mutex()), INFINITE, 0); }

}  // namespace korvalis::parallel
