// The panel is read and walked in the order it shows: after rows come and go (an app that quits and comes
// back gets a new row, made last), Tab goes from row to row in the sorted order, the accessible list holds
// the rows in that order, a control that Tab reaches below what the list shows is scrolled into
// view, and rows scrolled out of view do not report themselves as showing.
#include "AppVolumeRow.h"
#include "MixerView.h"
#include "UiFixture.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

struct Player {
    std::int32_t pid;
    const char *id;
    const char *name;
};

// Nine apps, more than the list shows at once.
const Player kPlayers[] = {
    {7101, "org.example.Aurora", "Aurora Radio"}, {7102, "org.example.Basalt", "Basalt Games"},
    {7103, "org.example.Cinder", "Cinder Video"}, {7104, "org.example.Dune", "Dune Podcasts"},
    {7105, "org.example.Ember", "Ember Chat"},    {7106, "org.example.Fjord", "Fjord Browser"},
    {7107, "org.example.Garnet", "Garnet Music"}, {7108, "org.example.Harbor", "Harbor Calls"},
    {7109, "org.example.Iris", "Iris Notes"},
};

class ReadingOrderTest : public UiFixture {
protected:
    void addPlayer(const Player &player)
    {
        m_processes[player.pid] = m_session->addPlayer(player.pid, QString::fromLatin1(player.id),
                                                       QString::fromLatin1(player.name), Qt::darkCyan);
    }

    // Every app plays at half volume, so each row has its four controls (the reset button is enabled).
    MixerView &showPanelWithRowsThatCameAndWent()
    {
        startMixer();
        for (const Player &player : kPlayers) {
            addPlayer(player);
        }
        m_mixer->refresh();
        // Cinder and Aurora quit and come back: their new rows are made after all the others.
        for (std::int32_t pid : {7103, 7101}) {
            m_session->hardware().removeProcess(m_processes[pid]);
            m_mixer->refresh();
        }
        m_view = std::make_unique<MixerView>(*m_mixer, quietLaunchAtLogin());
        m_view->show();
        m_view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
        addPlayer(kPlayers[2]);
        m_mixer->refresh();
        addPlayer(kPlayers[0]);
        m_mixer->refresh();
        for (const Player &player : kPlayers) {
            m_mixer->setVolume(0.5F, QString::fromLatin1(player.id));
        }
        processEvents();
        return *m_view;
    }

    [[nodiscard]] static QStringList namesShown(const MixerView &view)
    {
        QList<AppVolumeRow *> rows = view.rowsInOrder();
        std::sort(rows.begin(), rows.end(), [](AppVolumeRow *a, AppVolumeRow *b) { return a->y() < b->y(); });
        QStringList names;
        for (AppVolumeRow *row : rows) {
            names << row->entry().name;
        }
        return names;
    }

    static AppVolumeRow *rowOf(QWidget *widget)
    {
        for (QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
            if (auto *row = qobject_cast<AppVolumeRow *>(w)) {
                return row;
            }
        }
        return nullptr;
    }

    std::map<std::int32_t, hal::AudioObjectID> m_processes;
    std::unique_ptr<MixerView> m_view;
};

const QStringList kSortedNames{
    QStringLiteral("Aurora Radio"),  QStringLiteral("Basalt Games"), QStringLiteral("Cinder Video"),
    QStringLiteral("Dune Podcasts"), QStringLiteral("Ember Chat"),   QStringLiteral("Fjord Browser"),
    QStringLiteral("Garnet Music"),  QStringLiteral("Harbor Calls"), QStringLiteral("Iris Notes")};

TEST_F(ReadingOrderTest, TabGoesThroughTheRowsInTheOrderShownAndScrollsEachControlIntoView)
{
    MixerView &view = showPanelWithRowsThatCameAndWent();
    ASSERT_EQ(namesShown(view), kSortedNames);
    auto *list = view.findChild<QScrollArea *>(QStringLiteral("appList"));
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the list scrolls";

    view.setFocus(Qt::OtherFocusReason);
    QStringList visited; // the rows in the order Tab reaches them, each once
    QStringList controls;
    for (int press = 0; press < 2 + 9 * 4; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        processEvents();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        AppVolumeRow *row = rowOf(focused);
        if (press == 0) {
            EXPECT_EQ(focused->objectName(), QStringLiteral("options"));
            continue;
        }
        if (row == nullptr) {
            EXPECT_EQ(focused->objectName(), QStringLiteral("makerLink")) << "after the last row, the footer";
            break;
        }
        SCOPED_TRACE((row->entry().name + QLatin1Char(' ') + focused->objectName()).toStdString());
        if (visited.isEmpty() || visited.last() != row->entry().name) {
            visited << row->entry().name;
        }
        controls << focused->objectName();
        // Wholly inside what the list shows.
        const QRect inViewport(focused->mapTo(list->viewport(), QPoint(0, 0)), focused->size());
        EXPECT_TRUE(list->viewport()->rect().contains(inViewport)) << "not scrolled into view";
    }
    EXPECT_EQ(visited, kSortedNames);
    ASSERT_EQ(controls.size(), 9 * 4);
    EXPECT_EQ(controls.mid(0, 4), (QStringList{QStringLiteral("mute"), QStringLiteral("volume"),
                                               QStringLiteral("reset"), QStringLiteral("output")}));

    // And back: Shift+Tab from the footer reaches the last row's last control, scrolled into view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    processEvents();
    EXPECT_EQ(rowOf(QApplication::focusWidget()), view.rowsInOrder().last());
}

TEST_F(ReadingOrderTest, TheAccessibleListHoldsTheRowsInTheOrderShownAndOnlyVisibleOnesShow)
{
    MixerView &view = showPanelWithRowsThatCameAndWent();
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(view.findChild<QWidget *>(QStringLiteral("appRows")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 9) << "the rows, and nothing else (dividers are decorations)";
    auto *scroll = view.findChild<QScrollArea *>(QStringLiteral("appList"));

    const auto expectShowingAsOnScreen = [&] {
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *item = list->child(i);
            auto *row = qobject_cast<AppVolumeRow *>(item->object());
            ASSERT_NE(row, nullptr);
            SCOPED_TRACE(row->entry().name.toStdString());
            EXPECT_EQ(item->role(), QAccessible::ListItem);
            EXPECT_EQ(item->text(QAccessible::Name), kSortedNames[i]) << "read in the order shown";
            EXPECT_EQ(list->indexOfChild(item), i);
            EXPECT_EQ(item->parent()->object(), list->object());
            const QRect inViewport(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
            const bool onScreen = inViewport.intersects(scroll->viewport()->rect());
            EXPECT_FALSE(item->state().invisible);
            EXPECT_EQ(item->state().offscreen, !onScreen);
        }
    };
    scroll->verticalScrollBar()->setValue(0);
    processEvents();
    EXPECT_TRUE(list->child(8)->state().offscreen) << "the last row is below what the list shows";
    expectShowingAsOnScreen();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    processEvents();
    EXPECT_TRUE(list->child(0)->state().offscreen) << "the first row is above it";
    expectShowingAsOnScreen();
}

} // namespace
