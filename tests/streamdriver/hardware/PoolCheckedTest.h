#pragma once

// A fresh simulated machine per test; the test fails when driver pool is left allocated.

#include "kernel/Kernel.h"
#include "machine/Machine.h"

#include <gtest/gtest.h>

class PoolCheckedTest : public ::testing::Test
{
protected:
    void SetUp() override { sim::Machine::Boot(); }
    void TearDown() override
    {
        EXPECT_EQ("", sim::CurrentKernel().GetPool().Outstanding());
        sim::Machine::Shutdown();
    }
};
