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

void Mutex::Lock()
{
    EnterCriticalSection(&m_Section);
}

void Mutex::Unlock()
{
    LeaveCriticalSection(&m_Section);
}
} // namespace OV
