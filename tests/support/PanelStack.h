#pragma once

// Runs a test's work on a thread with the stack the panel's threads get (1 MB), so a walk whose
// depth grows with its input overflows there as it would in the program.

#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>

namespace sim
{

inline void OnPanelStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

} // namespace sim
