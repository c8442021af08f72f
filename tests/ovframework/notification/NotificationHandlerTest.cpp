/*
 * Tests how a handler table routes notifications to member functions of its owner. A View passes
 * what it receives to its handler; each bound method adds its digit to one string and an
 * unanswered notification adds a dash, so a single comparison shows which bindings ran and in what
 * order. Notifications arrive through one of two distributors or by a direct call without a
 * sender.
 */
#include "ovframework/notification/NotificationHandler.h"

#include "tests/support/MachineFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using OV::ConstRCPtr;
using OV::RCPtr;

class View : public OV::LNotificationClient
{
public:
    View() : handler(new OV::LNotificationHandler<View>(this)) {}

    void Receive(const ConstRCPtr<OV::LNotificationDistributor>& sender,
                 const ConstRCPtr<OV::LNotification>& notification) override
    {
        // Zero is read as "no binding matched". The bound methods below return 1, so a
        // notification that reached one of them adds no dash.
        if (handler->Dispatch(sender, notification) == 0)
        {
            calls += "-";
        }
    }

    int OnFirst(const ConstRCPtr<OV::LNotificationDistributor>&, const ConstRCPtr<OV::LNotification>&)
    {
        calls += "1";
        return 1;
    }
    int OnSecond(const ConstRCPtr<OV::LNotificationDistributor>&, const ConstRCPtr<OV::LNotification>&)
    {
        calls += "2";
        return 1;
    }

    RCPtr<OV::LNotificationHandler<View>> handler;
    std::string calls;
};

class NotificationHandlerTest : public sim::MachineFixture
{
protected:
    void TearDown() override
    {
        view->UnregisterAll();
        sim::MachineFixture::TearDown();
    }

    void Send(const RCPtr<OV::LNotificationDistributor>& distributor, const WCHAR* id)
    {
        distributor->Send(OV::LNotification::Create(id, nullptr));
    }
    // Calls Receive directly with a null sender, so no registration is needed for the notification
    // to arrive.
    void HandOver(const WCHAR* id) { view->Receive(nullptr, OV::LNotification::Create(id, nullptr)); }

    RCPtr<View> view{new View};
    RCPtr<OV::LNotificationDistributor> first{new OV::LNotificationDistributor};
    RCPtr<OV::LNotificationDistributor> second{new OV::LNotificationDistributor};
};

TEST_F(NotificationHandlerTest, DispatchesBySenderAndIdAndAnswersZeroWhenUnbound)
{
    EXPECT_EQ(view->handler->AddHandler(&View::OnFirst, first, u"NID_VALUE_CHANGE"), 0);
    EXPECT_EQ(view->handler->AddHandler(&View::OnSecond, second, u"NID_VALUE_CHANGE"), 0);
    // Registers for the click without binding a method, so the third send arrives and ends in the
    // dash. Without this line the click would not arrive and the string would stay "12".
    view->Register(first, u"NID_LEFT_CLICK");
    Send(first, u"NID_VALUE_CHANGE");
    Send(second, u"NID_VALUE_CHANGE");
    Send(first, u"NID_LEFT_CLICK");
    EXPECT_EQ(view->calls, "12-");
}

TEST_F(NotificationHandlerTest, FirstBindingOfAKeyStaysButFlagsAreReplaced)
{
    view->handler->AddHandler(&View::OnFirst, first, u"NID_VALUE_CHANGE", 0);
    // Adding a bound key again succeeds, yet the lookup below still finds OnFirst; just the flags
    // change, from 0 to 4.
    EXPECT_EQ(view->handler->AddHandler(&View::OnSecond, first, u"NID_VALUE_CHANGE", 4), 0);
    OV::LNotificationHandler<View>::Binding binding = nullptr;
    LONG flags = 0;
    EXPECT_EQ(view->handler->FindBinding(first, u"NID_VALUE_CHANGE", binding, flags), 0);
    EXPECT_EQ(binding, &View::OnFirst);
    EXPECT_EQ(flags, 4);
    EXPECT_EQ(view->handler->AddHandler(&View::OnFirst, nullptr, u"NID_VALUE_CHANGE"), E_INVALIDARG);
    EXPECT_EQ(view->handler->AddHandler(&View::OnFirst, first, u""), E_FAIL);
    EXPECT_EQ(view->handler->FindBinding(second, u"NID_VALUE_CHANGE", binding, flags), E_FAIL);
}

TEST_F(NotificationHandlerTest, LocalBindingsAnswerOnlyDirectHandOvers)
{
    EXPECT_EQ(view->handler->AddLocalHandler(&View::OnFirst, u"NID_SIBLING_KEY"), 0);
    EXPECT_EQ(view->handler->AddLocalHandler(&View::OnFirst, u""), E_FAIL);
    view->handler->AddHandler(&View::OnSecond, first, u"NID_VALUE_CHANGE");
    // Lets the sent sibling key arrive at all. The direct hand-over gives "1", the same id sent by
    // the distributor gives "-", and the last hand-over gives "-" because its binding belongs to
    // first, not to a null sender.
    view->Register(first, u"NID_SIBLING_KEY");
    HandOver(u"NID_SIBLING_KEY");
    Send(first, u"NID_SIBLING_KEY");
    HandOver(u"NID_VALUE_CHANGE");
    EXPECT_EQ(view->calls, "1--");
}

TEST_F(NotificationHandlerTest, RemovedBindingLeavesTheRegistration)
{
    view->handler->AddHandler(&View::OnFirst, first, u"NID_VALUE_CHANGE");
    EXPECT_FALSE(view->handler->RemoveHandler(first, u"NID_LEFT_CLICK"));
    EXPECT_TRUE(view->handler->RemoveHandler(first, u"NID_VALUE_CHANGE"));
    // The send still arrives because the registration outlives the binding; with nothing to
    // dispatch to, it leaves a dash.
    Send(first, u"NID_VALUE_CHANGE");
    EXPECT_EQ(view->calls, "-");
}

TEST_F(NotificationHandlerTest, DisablerTakesThePairOffForItsScope)
{
    view->handler->AddHandler(&View::OnFirst, first, u"NID_VALUE_CHANGE", 2);
    {
        // The registration itself is off inside these braces, so the send does not leave even a
        // dash. It comes back at the closing brace with the flags 2 given when binding.
        OV::CAutoNotificationDisabler<View> disabler(view->handler, first, u"NID_VALUE_CHANGE");
        Send(first, u"NID_VALUE_CHANGE");
        EXPECT_EQ(view->calls, "");
        EXPECT_FALSE(first->HasClient(view));
    }
    Send(first, u"NID_VALUE_CHANGE");
    EXPECT_EQ(view->calls, "1");
    LONG flags = 0;
    EXPECT_EQ(first->GetClientFlags(view, u"NID_VALUE_CHANGE", flags), 0);
    EXPECT_EQ(flags, 2);
}

TEST_F(NotificationHandlerTest, DisablerWithoutABindingThrows)
{
    try
    {
        // No pair was bound, so the constructor has to throw before FAIL is reached.
        OV::CAutoNotificationDisabler<View> disabler(view->handler, first, u"NID_VALUE_CHANGE");
        FAIL() << "no exception";
    }
    catch (const std::exception& error)
    {
        std::string text = error.what();
        EXPECT_NE(text.find("CAutoNotificationDisabler"), std::string::npos) << text;
        EXPECT_NE(text.find("notification\\NotificationHandler"), std::string::npos) << text;
        // The number is compared as text, so this check depends on the exact line that the message
        // reports.
        EXPECT_NE(text.find("Line 247"), std::string::npos) << text;
    }
}
} // namespace
