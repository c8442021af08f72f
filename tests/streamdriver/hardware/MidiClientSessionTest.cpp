// The MIDI-client property set and its session on the whole driver and the simulated Q6M (MIDI
// loop-back on every cable), through user-mode IOCTL_KS_PROPERTY requests on a control-filter handle.

#include "streamdriver/hardware/MidiClientSession.h"

#include "kernel/UserMemory.h"
#include "streamdriver/hardware/MidiClientProperties.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

namespace
{

using drivertest::ControlHandle;
using Bytes = std::vector<UCHAR>;

// Port 0 of each direction is the device's one cable, hidden from kernel streaming.
const WCHAR* const kHiddenNames[] = {u"Hidden Port"};
// A negative entry hides the port. The tests below use 0 and 1 for visible ports, and PortName
// hands the negative entry itself back to the client.
constexpr LONG kHiddenMap[] = {-1};
// One rate per output port: the format with three inputs and two outputs further down passes two.
// Zero sets no limit.
constexpr ULONG kRates[] = {0};
// The inputs come before the outputs: format id 1, then one input with its name and map, then one
// output with the same name and map, then the rates.
constexpr MidiFormat kHiddenFormat = {1, 1, kHiddenNames, kHiddenMap, 1, kHiddenNames, kHiddenMap, kRates};

// Memory below 2 GB, so that a 32-bit caller's pointers can name it.
class LowMemory
{
public:
    // MAP_32BIT makes Linux place the mapping in the low 2 GB of the address space, so an address
    // in it survives being cut to 32 bits in PutPointer.
    explicit LowMemory(size_t bytes) : m_Bytes(bytes)
    {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null. It is turned into null here so
        // that the destructor and the tests need only one check.
        m_Memory = memory == MAP_FAILED ? nullptr : static_cast<UCHAR*>(memory);
    }
    ~LowMemory()
    {
        if (m_Memory != nullptr)
        {
            munmap(m_Memory, m_Bytes);
        }
    }
    // The object owns its mapping; a copy would unmap the same pages a second time.
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;
    // Without an offset this is also the test for a failed mapping, so a test asserts Get() before
    // it uses any offset. The offset must stay below the size given to the constructor.
    UCHAR* Get(size_t offset = 0) const { return m_Memory + offset; }

private:
    size_t m_Bytes;
    UCHAR* m_Memory;
};

// The MIDI-client records of one handle in the caller's word size.
class MidiClient
{
public:
    // The same word size goes to the handle and to PutPointer, because the record layout and the
    // kind of caller the driver sees have to agree.
    explicit MidiClient(unsigned bits) : m_Bits(bits), m_Handle(bits) {}

    bool IsOpen() const { return m_Handle.IsOpen(); }
    ControlHandle& Handle() { return m_Handle; }

    NTSTATUS Set(ULONG id, ULONG value) { return m_Handle.Set(KSPROPSETID_MidiClient, id, value); }
    // The value starts as 0xAAAAAAAA, so a request that succeeds without writing its answer does
    // not pass for a count or mask of zero. A failing status is reported here; a test that expects
    // failure goes through Handle() instead.
    ULONG Get(ULONG id)
    {
        ULONG value = 0xAAAAAAAA;
        EXPECT_EQ(m_Handle.Get(KSPROPSETID_MidiClient, id, value), STATUS_SUCCESS) << "id " << id;
        return value;
    }

    // The record is filled with 0xAA before the handle goes in. For a 32-bit client bytes 4 to 7
    // keep that pattern, so a driver that took 8 bytes there would get a wrong handle.
    NTSTATUS SetEvent(HANDLE event)
    {
        UCHAR data[kMidiEventRecordBytes];
        std::memset(data, 0xAA, sizeof data);
        PutPointer(data, 0, event);
        return m_Handle.Property(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_EVENT, KSPROPERTY_TYPE_SET, data,
                                 sizeof data);
    }

    // The slot is at offset 0, the buffer pointer at 8 and the byte count at 16. Bytes 4 to 7 and,
    // for a 32-bit client, 12 to 15 hold 0xAA, so the driver must not rely on them being zero.
    NTSTATUS Write(ULONG slot, const void* bytes, ULONG count)
    {
        UCHAR data[kMidiWriteRecordBytes];
        std::memset(data, 0xAA, sizeof data);
        std::memcpy(data, &slot, 4);
        PutPointer(data, 8, bytes);
        std::memcpy(data + 16, &count, 4);
        return m_Handle.Property(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_WRITE, KSPROPERTY_TYPE_SET, data,
                                 sizeof data);
    }

    // The arguments of a READ travel behind the KSPROPERTY in the input buffer, since the output
    // buffer carries the result record. The MIDI bytes themselves go to the address named in the
    // property, not to the output buffer.
    NTSTATUS Read(ULONG slot, const void* buffer, ULONG size, MidiReadResult* result, ULONG* returned = nullptr)
    {
        UCHAR property[kMidiReadPropertyBytes];
        std::memset(property, 0xAA, sizeof property);
        const KSPROPERTY head = {{{KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_READ, KSPROPERTY_TYPE_GET}}};
        std::memcpy(property, &head, sizeof head);
        // KSPROPERTY takes 24 bytes (a 16-byte GUID, the id and the flags), so the slot follows it
        // directly. The pointer sits at 32, on an 8-byte boundary, and the size at 40.
        std::memcpy(property + 24, &slot, 4);
        PutPointer(property, 32, buffer);
        std::memcpy(property + 40, &size, 4);
        // Set to a pattern first, so that a field the driver leaves out is not mistaken for a zero
        // it wrote.
        std::memset(result, 0xAA, sizeof *result);
        return m_Handle.SendProperty(property, sizeof property, result, sizeof *result, returned);
    }

    // The port number goes along as the index of the request. The answer is a name field of 128
    // bytes followed by the 4-byte map entry; on failure name and entry keep their old values.
    NTSTATUS PortName(ULONG id, ULONG number, std::u16string* name, LONG* entry)
    {
        UCHAR data[kMidiPortNameRecordBytes];
        std::memset(data, 0xAA, sizeof data);
        const NTSTATUS status = m_Handle.SendIndexed(KSPROPSETID_MidiClient, id, KSPROPERTY_TYPE_GET, number, data,
                                                     sizeof data);
        if (NT_SUCCESS(status))
        {
            // One character more than the 64 of the field, all zero, so the text is terminated
            // even if the driver fills the whole field.
            char16_t text[65] = {};
            std::memcpy(text, data, 128);
            *name = text;
            std::memcpy(entry, data + 128, 4);
            // The rest of the name field must be cleared, or old memory would reach the client.
            // For "In B", 4 characters, bytes 8 to 127 are checked.
            for (size_t i = name->size() * 2; i < 128; ++i)
            {
                EXPECT_EQ(data[i], 0) << "name field byte " << i;
            }
        }
        return status;
    }

private:
    // A 64-bit caller's pointer fills 8 bytes; a 32-bit caller's is the first 4 and leaves the rest.
    void PutPointer(UCHAR* record, ULONG offset, const void* pointer)
    {
        if (m_Bits == 32)
        {
            // The upper half of the address is dropped, so a 32-bit client may only pass pointers
            // below 4 GB: memory from LowMemory or a chosen constant.
            const auto narrow = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pointer));
            std::memcpy(record + offset, &narrow, 4);
        }
        else
        {
            const auto wide = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(pointer));
            std::memcpy(record + offset, &wide, 8);
        }
    }

    unsigned m_Bits;
    ControlHandle m_Handle;
};

// Each test starts on a running device whose only input and only output are hidden, so slot 0 can
// be opened in both directions. Tests that need other ports set a format of their own first.
class MidiClientSessionTest : public drivertest::DriverFixture
{
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the code would go on to use a context that may not exist.
        if (!HasFatalFailure())
        {
            ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(kHiddenFormat), STATUS_SUCCESS);
        }
    }

    // Walks the open control filters and keeps the last one visited. A test needs exactly one open
    // handle for the answer to be definite; with none the pointer would stay null.
    MidiClientSession& SessionOf()
    {
        MidiClientSession* session = nullptr;
        ControlFilter::ForEachOpen(KsDevice(), [&](ControlFilter& control) { session = &control.GetMidiSession(); });
        return *session;
    }

    // Reads until `count` bytes came back; the flag of each read is collected.
    Bytes ReadAll(MidiClient& client, UCHAR* buffer, ULONG count, std::vector<ULONG>* flags)
    {
        Bytes bytes;
        // A message may come back in several pieces, so reads go on until the count is reached.
        // The limit of 64 reads ends the loop if they keep succeeding without bytes.
        for (int guard = 0; bytes.size() < count && guard < 64; ++guard)
        {
            MidiReadResult result;
            // Each read asks for up to 64 bytes, so the caller's buffer has to hold that many. It
            // is reused for every read, which is why the bytes are appended at once.
            EXPECT_EQ(client.Read(0, buffer, 64, &result), STATUS_SUCCESS);
            bytes.insert(bytes.end(), buffer, buffer + result.ByteCount);
            if (flags != nullptr)
            {
                flags->push_back(result.Complete);
            }
        }
        return bytes;
    }
};

// Slot numbers run over the hidden ports alone. With map entry 0 in both directions there are
// none, so the counts are 0 and even slot 0 can be neither opened nor named.
TEST_F(MidiClientSessionTest, VisiblePortsOnlyGiveNothingToOpen)
{
    static const WCHAR* const names[] = {u"Visible"};
    static constexpr LONG map[] = {0};
    const MidiFormat visible = {2, 1, names, map, 1, names, map, kRates};
    ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(visible), STATUS_SUCCESS);
    MidiClient client(64);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT), 0u);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PORT_COUNT), 0u);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_UNSUCCESSFUL);
    std::u16string name;
    LONG entry = 0;
    EXPECT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_IN_PORT_NAME, 0, &name, &entry), STATUS_UNSUCCESSFUL);
}

// The index counts hidden ports in list order and skips visible ones. With the input map {0, -1,
// -2}, index 0 is "In B" and index 1 is "In C..."; with the output map {-3, 1}, index 0 is "Out
// A".
TEST_F(MidiClientSessionTest, HiddenPortsAreCountedAndNamedInListOrder)
{
    static const WCHAR* const inNames[] = {u"In A", u"In B", u"In C with a name longer than thirty-two chars"};
    static constexpr LONG inMap[] = {0, -1, -2};
    static const WCHAR* const outNames[] = {u"Out A", u"Out B"};
    static constexpr LONG outMap[] = {-3, 1};
    static constexpr ULONG rates[] = {0, 0};
    const MidiFormat format = {5, 3, inNames, inMap, 2, outNames, outMap, rates};
    ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(format), STATUS_SUCCESS);
    MidiClient client(64);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PORT_COUNT), 2u);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT), 1u);

    std::u16string name;
    LONG entry = 0;
    ASSERT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_IN_PORT_NAME, 0, &name, &entry), STATUS_SUCCESS);
    EXPECT_EQ(name, u"In B");
    EXPECT_EQ(entry, -1);
    ASSERT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_IN_PORT_NAME, 1, &name, &entry), STATUS_SUCCESS);
    // The name is cut to 32 characters although the field has room for 64. "In C with a name
    // longer than thi" is exactly 32 long.
    EXPECT_EQ(name, u"In C with a name longer than thi");
    EXPECT_EQ(entry, -2);
    ASSERT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_OUT_PORT_NAME, 0, &name, &entry), STATUS_SUCCESS);
    EXPECT_EQ(name, u"Out A");
    EXPECT_EQ(entry, -3);
    // Two inputs are hidden, so index 2 is the first one past the end.
    EXPECT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_IN_PORT_NAME, 2, &name, &entry), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_OUT_PORT_NAME, 0xFFFFFFFF, &name, &entry), STATUS_UNSUCCESSFUL);
}

// Every hidden output is counted, the hidden inputs only up to the 32 slots; in either direction
// only the first 32 hidden ports have a slot to be opened in.
TEST_F(MidiClientSessionTest, HiddenPortsBeyondTheSlots)
{
    // Enough for the largest case, which has eight ports more than there are slots.
    constexpr ULONG kPorts = 40;
    static const WCHAR* names[kPorts];
    static LONG map[kPorts];
    static ULONG rates[kPorts];
    for (ULONG p = 0; p < kPorts; ++p)
    {
        names[p] = u"Hidden Port";
        // The entries run from -1 to -40, so every port is hidden and each has an entry of its
        // own.
        map[p] = -1 - static_cast<LONG>(p);
    }
    struct Case
    {
        const char* name;
        ULONG hidden;
        ULONG inCount;
        ULONG outCount;
    };
    const Case cases[] = {
        {"as many hidden ports of each direction as slots", 32, 32, 32},
        {"one hidden port of each more", 33, 32, 33},
        {"eight more", 40, 32, 40},
    };
    ULONG formatId = 10;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The id is raised before use, giving 11, 12 and 13: each case is a format different from
        // the one before it and from that of SetUp.
        const MidiFormat format = {++formatId, c.hidden, names, map, c.hidden, names, map, rates};
        ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(format), STATUS_SUCCESS);
        MidiClient client(64);
        EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PORT_COUNT), c.inCount);
        EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT), c.outCount);
        constexpr ULONG kSlots = MidiClientSession::kSlotCount;
        // Slots count from 0, so 31 is the last one. Slot 32 is refused even where the output
        // count says 33 or 40, which means a client cannot take that count as the number of ports
        // it can open.
        EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, kSlots - 1), STATUS_SUCCESS);
        EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, kSlots), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, kSlots), STATUS_UNSUCCESSFUL);
    }
}

// The parameter is the client's word size in bits, so the same sequence runs with 8-byte and with
// 4-byte pointers in the records.
class MidiClientLoopbackTest : public MidiClientSessionTest, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P(MidiClientLoopbackTest, BytesWrittenToAHiddenPortComeBackThroughRead)
{
    MidiClient client(GetParam());
    ASSERT_TRUE(client.IsOpen());
    // A manual-reset event, not signalled at first. It stays set once the driver signals it, so it
    // can be looked at after the clock has run, and the test must reset it before the second
    // message.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(client.SetEvent(event), STATUS_SUCCESS);
    // The input is opened before anything is written, since the loop-back brings the bytes
    // straight back to it.
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    // Bit n of a mask stands for slot n, so slot 0 alone gives 1.
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_OPEN_MASK), 1u);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK), 1u);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PENDING), 0u);

    // All buffers share this low page, so that a 32-bit client can name them: the note at 0, its
    // read buffer at 1024, the system-exclusive message at 2048 and its read buffer at 3072.
    LowMemory memory(4096);
    ASSERT_NE(memory.Get(), nullptr);
    UCHAR* note = memory.Get();
    const UCHAR noteOn[] = {0x90, 0x40, 0x7F};
    std::memcpy(note, noteOn, sizeof noteOn);
    ASSERT_EQ(client.Write(0, note, sizeof noteOn), STATUS_SUCCESS);
    // A short message is copied at once: the buffer is given back inside the request.
    EXPECT_EQ(note[0], static_cast<UCHAR>(~0x90));

    RunForMs(20);
    // One message of three bytes gives 1, so the value does not count bytes.
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PENDING), 1u);
    EXPECT_TRUE(ControlHandle::IsSet(event));
    UCHAR* target = memory.Get(1024);
    MidiReadResult result;
    ULONG returned = 0;
    ASSERT_EQ(client.Read(0, target, 64, &result, &returned), STATUS_SUCCESS);
    // Only the 16-byte result record is returned through the request; the three MIDI bytes were
    // written to the target buffer.
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(result.ByteCount, 3u);
    EXPECT_EQ(result.Complete, 1u);
    EXPECT_NE(result.TimeStamp, 0u);
    EXPECT_EQ(Bytes(target, target + 3), Bytes(noteOn, noteOn + 3));
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_PENDING), 0u);

    // A system-exclusive message stays referenced until the port has sent it.
    ResetEvent(event);
    UCHAR* sysex = memory.Get(2048);
    const Bytes message = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x11, 0x22, 0xF7};
    std::memcpy(sysex, message.data(), message.size());
    ASSERT_EQ(client.Write(0, sysex, static_cast<ULONG>(message.size())), STATUS_SUCCESS);
    // Still unchanged after the request, so the driver goes on using the buffer and the client may
    // not reuse it yet.
    EXPECT_EQ(sysex[0], 0xF0);
    RunForMs(20);
    // The driver inverts the first byte to tell the client that the buffer is its own again: 0xF0
    // becomes 0x0F. No status byte survives this, as its top bit is cleared.
    EXPECT_EQ(sysex[0], static_cast<UCHAR>(~0xF0));
    EXPECT_TRUE(ControlHandle::IsSet(event));
    std::vector<ULONG> flags;
    EXPECT_EQ(ReadAll(client, memory.Get(3072), static_cast<ULONG>(message.size()), &flags), message);
    // System-exclusive bytes come with the flag at 0, also in the read that ends with 0xF7. A
    // client has to find the end of the message in the bytes, not in the flag.
    for (ULONG flag : flags)
    {
        EXPECT_EQ(flag, 0u);
    }

    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_ALL, 0), STATUS_SUCCESS);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_OPEN_MASK), 0u);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK), 0u);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(CallerBits, MidiClientLoopbackTest, ::testing::Values(64u, 32u));

// A READ sent from a thread of its own, so that the test sees it pend.
struct PendingRead
{
    // Not owned; the client must outlive the thread that sends the READ through it.
    MidiClient* Client;
    UCHAR Buffer[64];
    // Where the bytes go: Buffer unless another is given.
    const void* Target;
    MidiReadResult Result;
    ULONG Returned = 0xAAAAAAAA;
    NTSTATUS Status = STATUS_PENDING;
    // Set last by the thread, after Status and Returned, so a test that sees it true can look at
    // the results.
    volatile bool Done = false;
    HANDLE Thread = nullptr;

    explicit PendingRead(MidiClient& client, const void* target = nullptr)
        : Client(&client), Buffer{}, Target(target != nullptr ? target : Buffer), Result{}
    {
        // Started in the constructor body, when every member already has its first value. The
        // thread writes to this object, which is why it can be neither copied nor moved.
        Thread = CreateThread(nullptr, 0, &PendingRead::Run, this, 0, nullptr);
    }
    // Closes the thread handle without waiting for the thread. A test must therefore bring the
    // READ to its end before the object leaves its scope.
    ~PendingRead() { CloseHandle(Thread); }
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;

    static DWORD WINAPI Run(LPVOID context)
    {
        auto* self = static_cast<PendingRead*>(context);
        // The size is that of Buffer, 64 bytes, even when another target is given, so that target
        // has to cover 64 bytes as well.
        self->Status = self->Client->Read(0, self->Target, sizeof self->Buffer, &self->Result, &self->Returned);
        self->Done = true;
        return 0;
    }
};

// A READ on a slot without input stays pending and ends in one of two ways: with the bytes that
// arrive, or, when the slot is closed, with success and nothing returned.
TEST_F(MidiClientSessionTest, AReadWaitsForInputAndEndsWithItsSlot)
{
    MidiClient client(64);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    {
        PendingRead read(client);
        RunForMs(10);
        ASSERT_FALSE(read.Done);
        // One READ per slot.
        MidiReadResult second;
        UCHAR buffer[16];
        // Refused at once while the first READ is still waiting; it neither queues behind it nor
        // takes its place.
        EXPECT_EQ(client.Read(0, buffer, sizeof buffer, &second), STATUS_UNSUCCESSFUL);

        UCHAR message[] = {0xC0, 0x05};
        ASSERT_EQ(client.Write(0, message, sizeof message), STATUS_SUCCESS);
        RunForMs(20);
        ASSERT_TRUE(read.Done);
        EXPECT_EQ(read.Status, STATUS_SUCCESS);
        EXPECT_EQ(read.Returned, 16u);
        // 0xC0 takes a single data byte, so two bytes already make a complete message and end the
        // READ without waiting for its 64 bytes to fill.
        EXPECT_EQ(read.Result.ByteCount, 2u);
        EXPECT_EQ(read.Result.Complete, 1u);
        EXPECT_EQ(Bytes(read.Buffer, read.Buffer + 2), (Bytes{0xC0, 0x05}));
    }
    {
        PendingRead read(client);
        RunForMs(10);
        ASSERT_FALSE(read.Done);
        EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_IN, 0), STATUS_SUCCESS);
        RunForMs(1);
        ASSERT_TRUE(read.Done);
        EXPECT_EQ(read.Status, STATUS_SUCCESS);
        // A returned length of 0 tells the closed slot apart from input, which returns the 16-byte
        // record; the status is success in both.
        EXPECT_EQ(read.Returned, 0u);
    }
}

// A large-address-aware 32-bit client owns addresses up to 4 GB. The page there is only registered
// as the client's: the READ must lock it and stay pending, and its slot's close ends it unread.
TEST_F(MidiClientSessionTest, AThirtyTwoBitClientsReadBufferAboveTwoGigabytesIsLocked)
{
    // At 3 GB the top bit of the 32-bit pointer is set. Widening it with its sign would give
    // 0xFFFFFFFFC0000000, which is no longer the client's address, so it has to be extended with
    // zeros.
    const auto* high = reinterpret_cast<const void*>(ULONG_PTR{0xC0000000});
    sim::UserBuffer page(high, 64);
    MidiClient client(32);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    PendingRead read(client, high);
    RunForMs(10);
    // A READ that was refused would be done by now, so its status is printed to show why.
    EXPECT_FALSE(read.Done) << "status " << std::hex << read.Status;
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_IN, 0), STATUS_SUCCESS);
    RunForMs(1);
    ASSERT_TRUE(read.Done);
    EXPECT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.Returned, 0u);
}

// Calls the session directly with an IRP of its own, because the test needs the IRP in hand to
// cancel it and to look at its status afterwards.
TEST_F(MidiClientSessionTest, ACancelledReadGivesItsBufferBack)
{
    MidiClient client(64);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    MidiClientSession& session = SessionOf();
    PIRP irp = IoAllocateIrp(1, FALSE);
    // The routine goes into the next stack location, and the call after it makes that location
    // current. The order matters, as the IRP has only one. Its return value stops completion
    // there, which leaves the IRP to the test to read and free.
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr, TRUE,
        TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    MidiReadResult result = {};
    // The session is given the result record both here and as an argument, as with a buffered
    // request whose output lies in the system buffer.
    irp->AssociatedIrp.SystemBuffer = &result;
    UCHAR buffer[32];
    ASSERT_EQ(session.Read(irp, 0, reinterpret_cast<ULONG_PTR>(buffer), sizeof buffer, &result), STATUS_PENDING);
    // The status is checked right after this call, so the cancel must complete the READ before it
    // returns.
    IoCancelIrp(irp);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    IoFreeIrp(irp);
    // The slot takes a new READ; the verifier finds no MDL left locked at unload.
    UCHAR note[] = {0x80, 0x40, 0x00};
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    ASSERT_EQ(client.Write(0, note, sizeof note), STATUS_SUCCESS);
    RunForMs(20);
    // The same buffer is used again through the normal request path. The note has already arrived,
    // so this READ does not wait.
    EXPECT_EQ(client.Read(0, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    EXPECT_EQ(result.ByteCount, 3u);
}

TEST_F(MidiClientSessionTest, HostileSlotsLengthsAndPointersAreRefused)
{
    MidiClient client(64);
    // The device has one hidden input, which is slot 0; slot 1 exists but has no port to open.
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0xFFFFFFFF), STATUS_UNSUCCESSFUL);
    UCHAR buffer[16] = {0x90, 0x40, 0x7F};
    MidiReadResult result;
    // Nothing open yet.
    EXPECT_EQ(client.Read(0, buffer, sizeof buffer, &result), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Write(0, buffer, 3), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    // A slot that is open cannot be opened again until it is closed.
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_UNSUCCESSFUL);

    // The driver's own context object serves as an address in kernel memory. A client that could
    // name it would have the driver read or overwrite itself.
    const UCHAR* kernelAddress = reinterpret_cast<const UCHAR*>(Context());
    // Not null, but in a page that is not mapped, so a test for null alone would let it through.
    const UCHAR* unmapped = reinterpret_cast<const UCHAR*>(ULONG_PTR{0x10});
    struct ReadCase
    {
        const char* Name;
        ULONG Slot;
        const void* Buffer;
        ULONG Size;
    };
    const ReadCase reads[] = {
        {"slot 32", 32, buffer, 16},   {"slot not open", 1, buffer, 16}, {"null buffer", 0, nullptr, 16},
        {"size 0", 0, buffer, 0},      {"kernel buffer", 0, kernelAddress, 16},
        {"unmapped buffer", 0, unmapped, 16},
    };
    // Slot 0 is open in both directions from here on, so the cases that use it are refused for
    // their buffer or size and not for a closed slot.
    for (const ReadCase& c : reads)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(client.Read(c.Slot, c.Buffer, c.Size, &result), STATUS_UNSUCCESSFUL);
    }
    struct WriteCase
    {
        const char* Name;
        ULONG Slot;
        const void* Buffer;
        ULONG Count;
        NTSTATUS Expected;
    };
    // The length is judged apart from the rest: above 4096 bytes the answer is
    // STATUS_INVALID_PARAMETER, while a bad slot or pointer gives STATUS_UNSUCCESSFUL.
    const WriteCase writes[] = {
        {"slot 32", 32, buffer, 3, STATUS_UNSUCCESSFUL},
        {"slot not open", 5, buffer, 3, STATUS_UNSUCCESSFUL},
        {"more than 4096 bytes", 0, buffer, 4097, STATUS_INVALID_PARAMETER},
        {"4 GB", 0, buffer, 0xFFFFFFFF, STATUS_INVALID_PARAMETER},
        {"kernel buffer", 0, kernelAddress, 3, STATUS_UNSUCCESSFUL},
        {"null buffer", 0, nullptr, 3, STATUS_UNSUCCESSFUL},
    };
    for (const WriteCase& c : writes)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(client.Write(c.Slot, c.Buffer, c.Count), c.Expected);
    }
    // An inverted byte would tell the client that its buffer had been accepted and returned, so a
    // refused write must leave it alone.
    EXPECT_EQ(buffer[0], 0x90);
    // Closing what is not open does nothing.
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_IN, 1000), STATUS_SUCCESS);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_OUT, 31), STATUS_SUCCESS);
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_IN_OPEN_MASK), 1u);
}

TEST_F(MidiClientSessionTest, AReadLocksAtMost4096Bytes)
{
    MidiClient client(64);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    UCHAR note[] = {0x90, 0x41, 0x10};
    // The note is sent and looped back before the READ, so that the READ finds input and completes
    // inside the call.
    ASSERT_EQ(client.Write(0, note, sizeof note), STATUS_SUCCESS);
    RunForMs(20);
    // Only the first 4096 bytes of the client's 10000 are its memory.
    std::vector<UCHAR> buffer(4096, 0);
    sim::UserMemory& user = sim::CurrentKernel().GetUserMemory();
    // In strict mode only registered ranges count as the client's memory. Locking all 10000 bytes
    // would then run past the registered 4096 and fail.
    user.SetStrict(true);
    sim::UserBuffer registered(buffer.data(), buffer.size());
    MidiReadResult result;
    const NTSTATUS status = client.Read(0, buffer.data(), 10000, &result);
    // Switched off before the status is asserted, because a failed ASSERT returns at once and
    // would leave strict mode on.
    user.SetStrict(false);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(result.ByteCount, 3u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{0x90, 0x41, 0x10}));
}

TEST_F(MidiClientSessionTest, WritesInFlightAreLimitedAndGivenBackAtClose)
{
    MidiClient client(64);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    const Bytes message = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    // One buffer more than the 16 writes a slot may have in flight. Each is separate, since its
    // own first byte shows whether it was given back.
    std::vector<Bytes> buffers(17, message);
    // Without the clock moving nothing is sent: every buffer stays with the driver.
    for (ULONG i = 0; i < 16; ++i)
    {
        ASSERT_EQ(client.Write(0, buffers[i].data(), static_cast<ULONG>(message.size())), STATUS_SUCCESS) << i;
        EXPECT_EQ(buffers[i][0], 0xF0) << i;
    }
    // The seventeenth is refused and its buffer stays untouched, so the client can send it again
    // later.
    EXPECT_EQ(client.Write(0, buffers[16].data(), static_cast<ULONG>(message.size())), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(buffers[16][0], 0xF0);
    // The close returns all 16 buffers before it completes, although none of the messages was
    // sent.
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_OUT, 0), STATUS_SUCCESS);
    for (ULONG i = 0; i < 16; ++i)
    {
        EXPECT_EQ(buffers[i][0], static_cast<UCHAR>(~0xF0)) << i;
    }
    // Lets the driver run on after the close while the buffers are still in scope.
    RunForMs(20);
}

TEST_F(MidiClientSessionTest, AMidiFormatChangeClosesEverySlotOfEverySession)
{
    MidiClient first(64);
    MidiClient second(32);
    ASSERT_EQ(first.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    ASSERT_EQ(first.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    ASSERT_EQ(second.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
    // Left pending across the change, to show that closing the slot ends it as CLOSE_IN does: zero
    // bytes returned.
    PendingRead read(first);
    RunForMs(5);
    ASSERT_FALSE(read.Done);

    // The engine client tells its active streams under its list lock, at DISPATCH_LEVEL.
    MidiFormat changed = kHiddenFormat;
    changed.FormatId = 7;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Context()->GetMidiClient()->OnFormatChanged(changed);
    KeLowerIrql(old);
    // The closes are checked only after time has passed, so they need not happen inside the call
    // at raised IRQL.
    RunForMs(10);
    EXPECT_TRUE(read.Done);
    EXPECT_EQ(read.Returned, 0u);
    EXPECT_EQ(first.Get(KSPROPERTY_MIDICLIENT_IN_OPEN_MASK), 0u);
    EXPECT_EQ(first.Get(KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK), 0u);
    EXPECT_EQ(second.Get(KSPROPERTY_MIDICLIENT_IN_OPEN_MASK), 0u);

    // The slots were closed, not disabled: with a valid format in place they can be opened again.
    Context()->GetMidiClient()->OnFormatChanged(kHiddenFormat);
    EXPECT_EQ(first.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_SUCCESS);
}

TEST_F(MidiClientSessionTest, AStoppedDeviceStillClosesAndNamesPorts)
{
    MidiClient client(64);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(client.SetEvent(event), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_OUT, 0), STATUS_SUCCESS);
    ASSERT_EQ(Send(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    ULONG value = 0;
    // Goes past MidiClient::Get, which would report the expected failure as an error.
    EXPECT_EQ(client.Handle().Get(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT, value),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_OPEN_IN, 0), STATUS_UNSUCCESSFUL);
    UCHAR note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(client.Write(0, note, sizeof note), STATUS_UNSUCCESSFUL);
    std::u16string name;
    LONG entry = 0;
    // The name is still answered while the port count is not, so the two requests differ in
    // whether they need a started device.
    EXPECT_EQ(client.PortName(KSPROPERTY_MIDICLIENT_OUT_PORT_NAME, 0, &name, &entry), STATUS_SUCCESS);
    // Closing and releasing the event must work in this state, or a client could not let go of its
    // resources before the device comes back.
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_CLOSE_ALL, 0), STATUS_SUCCESS);
    EXPECT_EQ(client.Set(KSPROPERTY_MIDICLIENT_EVENT_RELEASE, 0), STATUS_SUCCESS);
    ASSERT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    // The restart does not open again what was closed while the device was stopped.
    EXPECT_EQ(client.Get(KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK), 0u);
    CloseHandle(event);
}

} // namespace
