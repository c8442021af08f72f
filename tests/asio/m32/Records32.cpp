// Compiled for 32 bits only: the record layouts a 32-bit build of the ASIO driver hands the kernel
// driver, pointer-sized fields and all.

#include "streamdriver/interface/ControlFilterInterface.h"

using namespace ControlInterface;

static_assert(sizeof(void*) == 4);
static_assert(sizeof(BufferRecordT<sizeof(void*) * 8>) == 164 && sizeof(BufferRecord32) == 164);
static_assert(sizeof(EventsRecord32) == 16);
static_assert(sizeof(LossEventRecord) == 8);
static_assert(sizeof(IndexedProperty) == 32);
static_assert(sizeof(DeviceInfoRecord) == 344 && sizeof(ClockSourcesRecord) == 580 &&
              sizeof(ChannelRecord) == 132);
