#pragma once

// A fresh machine per test with one streaming rig, which goes before the machine.

#include "StreamingRig.h"
#include "tests/support/MachineFixture.h"

#include <memory>

namespace streaming
{

class StreamingRigFixture : public sim::MachineFixture
{
protected:
    void TearDown() override
    {
        m_Rig.reset();
        MachineFixture::TearDown();
    }

    std::unique_ptr<StreamingRig> m_Rig;
};

} // namespace streaming
