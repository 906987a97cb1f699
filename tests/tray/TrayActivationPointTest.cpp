// The point a tray host activates our item at, on a private session bus: an item object of the test's own
// at /StatusNotifierItem (as Qt's tray icon exports it) is called as a bar calls it, and the point must be
// known by the time the call reaches the item, which is when Qt reports the activation. Calls with other
// arguments, other interfaces and other members change nothing.
#include "TrayActivationPoint.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int kPatienceMs = 10000;

// Records what the activation point was when each call arrived.
class ItemStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
public:
    std::optional<QPoint> seenAtActivate;
    int calls = 0;

public slots:
    // NOLINTBEGIN(readability-identifier-naming): the names of the bus methods
    void Activate(int /*x*/, int /*y*/) { record(); }
    void SecondaryActivate(int /*x*/, int /*y*/) { record(); }
    void ContextMenu(int /*x*/, int /*y*/) { record(); }
    void Scroll(int /*delta*/, const QString & /*orientation*/) { record(); }
    // NOLINTEND(readability-identifier-naming)

private:
    void record()
    {
        seenAtActivate = TrayActivationPoint::last();
        ++calls;
    }
};

class TrayActivation : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_tray_activation_point";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        TrayActivationPoint::install();
        TrayActivationPoint::install(); // a second install adds no second hook
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isUp());
        m_itemBus = m_bus.connect(QStringLiteral("item"));
        ASSERT_TRUE(m_itemBus.registerObject(QStringLiteral("/StatusNotifierItem"), &m_item,
                                             QDBusConnection::ExportAllSlots));
        m_hostBus = m_bus.connect(QStringLiteral("host"));
    }
    void TearDown() override
    {
        m_itemBus.unregisterObject(QStringLiteral("/StatusNotifierItem"));
        QDBusConnection::disconnectFromBus(QStringLiteral("item"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    }

    QDBusMessage call(const QString &interface, const QString &member, const QList<QVariant> &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            m_itemBus.baseService(), QStringLiteral("/StatusNotifierItem"), interface, member);
        message.setArguments(arguments);
        // The spy runs on this thread, so the call waits with the event loop turning.
        return m_hostBus.call(message, QDBus::BlockWithGui, kPatienceMs);
    }
    QDBusMessage callItem(const char *member, const QList<QVariant> &arguments)
    {
        return call(QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(member), arguments);
    }

    PrivateBus m_bus;
    QDBusConnection m_itemBus{QString()};
    QDBusConnection m_hostBus{QString()};
    ItemStandIn m_item;
};

} // namespace

TEST_F(TrayActivation, ThePointIsKnownWhenTheActivationArrives)
{
    struct Case {
        const char *member;
        QPoint point;
    };
    // A bar at the top, at the bottom, on an output left of the primary one (negative places).
    const Case cases[] = {{"Activate", {1262, 15}},
                          {"Activate", {1262, 785}},
                          {"SecondaryActivate", {-1270, 790}},
                          {"ContextMenu", {20, 12}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        const QDBusMessage reply = callItem(c.member, {c.point.x(), c.point.y()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(m_item.seenAtActivate, c.point);
        EXPECT_EQ(TrayActivationPoint::last(), c.point);
    }
}

TEST_F(TrayActivation, OtherCallsLeaveThePointAlone)
{
    ASSERT_EQ(callItem("Activate", {100, 200}).type(), QDBusMessage::ReplyMessage);
    const int delivered = m_item.calls;
    // Wrong arguments (refused by the bus binding, seen by the spy first), another member of the item, the
    // same member on another interface.
    callItem("Activate", {QStringLiteral("12"), QStringLiteral("34")});
    callItem("Activate", {7});
    callItem("ContextMenu", {1.5, 2.5});
    callItem("Activate", {1, 2, 3});
    EXPECT_EQ(callItem("Scroll", {3, QStringLiteral("vertical")}).type(), QDBusMessage::ReplyMessage);
    call(QStringLiteral("org.example.Other"), QStringLiteral("Activate"), {5, 6});
    EXPECT_EQ(m_item.calls, delivered + 1) << "only Scroll reaches the item";
    EXPECT_EQ(TrayActivationPoint::last(), QPoint(100, 200));
}

#include "TrayActivationPointTest.moc"
