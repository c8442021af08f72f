// A distributor's delivery, the path of every paint and idle step: one Send of a notification to n
// receivers of its id. And n receivers of one id that register and then leave one by one, the
// first registered first (a parent letting go of its children in their order). And one receiver
// registered with n distributors that leave one by one (a list letting go of its rows).

#include "machine/Machine.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationDistributor.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace
{
class CountingClient : public OV::LNotificationClient
{
public:
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>&) override
    {
        ++received;
    }
    std::uint64_t received = 0;
};

using Clients = std::vector<OV::RCPtr<CountingClient>>;

void Register(const OV::RCPtr<OV::LNotificationDistributor>& distributor, Clients& clients, int count)
{
    for (int i = 0; i < count; ++i)
    {
        clients.emplace_back(new CountingClient);
        clients.back()->Register(distributor, u"NID_IDLE");
    }
}

void BM_Send(benchmark::State& state)
{
    sim::Machine::Boot();
    {
        const int receivers = static_cast<int>(state.range(0));
        OV::RCPtr<OV::LNotificationDistributor> distributor(new OV::LNotificationDistributor);
        Clients clients;
        Register(distributor, clients, receivers);
        const OV::ConstRCPtr<OV::LNotification> idle(OV::LNotification::Create(u"NID_IDLE", nullptr));
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(distributor->Send(idle));
        }
        if (clients.front()->received != static_cast<std::uint64_t>(state.iterations()))
        {
            state.SkipWithError("a receiver missed a send");
        }
        state.SetItemsProcessed(state.iterations() * receivers);
        distributor->RemoveAllClients();
    }
    sim::Machine::Shutdown();
}
BENCHMARK(BM_Send)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kNanosecond);

void BM_ComeAndGoFirstFirst(benchmark::State& state)
{
    sim::Machine::Boot();
    {
        const int receivers = static_cast<int>(state.range(0));
        OV::RCPtr<OV::LNotificationDistributor> distributor(new OV::LNotificationDistributor);
        for (auto _ : state)
        {
            Clients clients;
            Register(distributor, clients, receivers);
            for (const OV::RCPtr<CountingClient>& client : clients)
            {
                client->Unregister(distributor, u"NID_IDLE");
            }
        }
        state.SetItemsProcessed(state.iterations() * receivers);
    }
    sim::Machine::Shutdown();
}
BENCHMARK(BM_ComeAndGoFirstFirst)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_OneReceiverOfManyDistributors(benchmark::State& state)
{
    sim::Machine::Boot();
    {
        const int distributors = static_cast<int>(state.range(0));
        OV::RCPtr<CountingClient> client(new CountingClient);
        for (auto _ : state)
        {
            std::vector<OV::RCPtr<OV::LNotificationDistributor>> rows;
            for (int i = 0; i < distributors; ++i)
            {
                rows.emplace_back(new OV::LNotificationDistributor);
                client->Register(rows.back(), u"NID_MOUSE_DOWN");
            }
            for (const OV::RCPtr<OV::LNotificationDistributor>& row : rows)
            {
                client->Unregister(row, u"NID_MOUSE_DOWN");
            }
        }
        state.SetItemsProcessed(state.iterations() * distributors);
    }
    sim::Machine::Shutdown();
}
BENCHMARK(BM_OneReceiverOfManyDistributors)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
