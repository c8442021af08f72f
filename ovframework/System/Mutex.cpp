#include "ovframework/System/Mutex.h"

namespace OV
{
Mutex::Mutex()
{
    InitializeCriticalSection(&m_Section);
}

Mutex::~Mutex()
{
    DeleteCriticalSection(&m_Section);
}

void Mutex::lock()
{
    EnterCriticalSection(&m_Section);
}

void Mutex::unlock()
{
    LeaveCriticalSection(&m_Section);
}
} // namespace OV
