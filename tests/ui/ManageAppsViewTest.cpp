// The Manage Apps window with real widgets on a real mixer: header and empty state, rows with their icon
// cases and switch names, and that the switch and "Forget This App" reach the mixer.
#include "ManageAppsView.h"
#include "AppIconTile.h"
#include "AppVolumeRow.h"
#include "MixerView.h"
#include "SwitchButton.h"
#include "UiFixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

#include <iterator>

namespace {

// Holds the window under test. showView() has to come before child() and rowNames(), which use
// m_view without checking it.
class ManageAppsViewTest : public UiFixture {
protected:
    ManageAppsView &showView()
    {
        // Tests that need players start the mixer themselves, add the players and refresh; a
        // second start here would come after that work. A test that calls only showView() gets a
        // mixer without apps.
        if (!m_mixer) {
            startMixer();
        }
        m_view = std::make_unique<ManageAppsView>(*m_mixer);
        m_view->show();
        // Handles the pending show and layout events, so that sizes and visibility can be checked
        // at once.
        processEvents();
        return *m_view;
    }

    // Gives null when no child has that name and type; the callers use the result directly, so a
    // renamed widget ends the test run rather than failing one check.
    template <typename T> T *child(const char *name)
    {
        return m_view->findChild<T *>(QString::fromLatin1(name));
    }

    [[nodiscard]] QStringList rowNames() const
    {
        QStringList names;
        for (ManageAppsRow *row : m_view->rowsInOrder()) {
            names << row->app().name;
        }
        return names;
    }

    std::unique_ptr<ManageAppsView> m_view;
};

TEST_F(ManageAppsViewTest, EmptyStateWithHeaderAndNoList)
{
    ManageAppsView &view = showView();
    EXPECT_EQ(view.size(), QSize(470, 520));
    EXPECT_EQ(child<QLabel>("title")->text(), QStringLiteral("Manage Apps"));
    auto *sentence = child<QLabel>("explanation");
    EXPECT_EQ(sentence->text(), QStringLiteral("Hide apps you do not want in the tray mixer. A saved custom "
                                               "volume keeps applying until you reset or forget the app."));
    EXPECT_TRUE(sentence->wordWrap());
    // At most 430 pixels wide, so the long sentence has to wrap inside the window of 470.
    EXPECT_LE(sentence->width(), 470 - 40);
    EXPECT_TRUE(child<QWidget>("emptyState")->isVisible());
    EXPECT_FALSE(child<QWidget>("appList")->isVisible());
    EXPECT_EQ(child<QLabel>("emptyTitle")->text(), QStringLiteral("No apps yet"));
    EXPECT_EQ(child<QLabel>("emptyHint")->text(),
              QStringLiteral("Apps appear after they open an audio session."));
}

TEST_F(ManageAppsViewTest, RowsSortedWithIconCasesAndSwitchNames)
{
    startMixer();
    // Added in the order zeta, Alpha, System Sounds, Plain Player, so the sorted list expected
    // below cannot come from the order of arrival.
    m_session->addPlayer(7001, QStringLiteral("org.example.zeta"), QStringLiteral("zeta"), Qt::red);
    m_session->addPlayer(7002, QStringLiteral("org.example.alpha"), QStringLiteral("Alpha"), Qt::blue);
    m_session->addSystemSounds(7003);
    // An application whose icon cannot be found.
    RunningApplication noIcon{QStringLiteral("org.example.Plain"), 7004, QStringLiteral("Plain Player"),
                              QStringLiteral("/nonexistent/icon.png"), true};
    // The application is entered by hand, because addPlayer() is not given an icon path. The
    // registry entry and the audio process carry the same id and process number 7004, so that both
    // describe one app.
    m_session->registry().add(noIcon);
    m_session->hardware().addProcess(7004, "org.example.Plain", "plain");
    m_mixer->refresh();
    showView();

    EXPECT_TRUE(child<QWidget>("appList")->isVisible());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Plain Player"),
                                       QStringLiteral("System Sounds"), QStringLiteral("zeta")}));
    for (ManageAppsRow *row : m_view->rowsInOrder()) {
        SCOPED_TRACE(row->app().name.toStdString());
        EXPECT_EQ(row->showSwitch()->accessibleName(), QStringLiteral("Show ") + row->app().name);
        EXPECT_TRUE(row->showSwitch()->isChecked());
    }
    // The first argument says whether the row is the system sounds, and it is worked out from the
    // row's own id here. The other two rows pass false, so their icon path alone decides: a file
    // that does not exist gives the placeholder, the icon made by addPlayer() an image.
    EXPECT_EQ(
        AppIconTile::kindFor(m_view->rowFor(QStringLiteral("system-sounds"))->app().id == "system-sounds",
                             m_view->rowFor(QStringLiteral("system-sounds"))->app().icon),
        AppIconTile::Kind::SystemSounds);
    EXPECT_EQ(AppIconTile::kindFor(false, m_view->rowFor(QStringLiteral("org.example.Plain"))->app().icon),
              AppIconTile::Kind::Placeholder);
    EXPECT_EQ(AppIconTile::kindFor(false, m_view->rowFor(QStringLiteral("org.example.alpha"))->app().icon),
              AppIconTile::Kind::Image);
}

TEST_F(ManageAppsViewTest, SwitchHidesFromThePanelAndRowStays)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    // Panel and window share one mixer and do not know each other here, so a change in the panel
    // shows that the switch went through the mixer.
    MixerView panel(*m_mixer, quietLaunchAtLogin());
    panel.show();
    showView();
    ASSERT_NE(panel.rowFor(kMusic), nullptr);

    SwitchButton *toggle = m_view->rowFor(kMusic)->showSwitch();
    toggle->click(); // off: hide
    processEvents();
    EXPECT_TRUE(m_mixer->hiddenKeys().contains(kMusic));
    EXPECT_EQ(panel.rowFor(kMusic), nullptr);
    ASSERT_NE(m_view->rowFor(kMusic), nullptr);
    EXPECT_FALSE(m_view->rowFor(kMusic)->showSwitch()->isChecked());

    // The row is looked up again instead of using toggle, since hiding the app may have rebuilt
    // the rows.
    m_view->rowFor(kMusic)->showSwitch()->click(); // on: show again
    processEvents();
    EXPECT_FALSE(m_mixer->hiddenKeys().contains(kMusic));
    EXPECT_NE(panel.rowFor(kMusic), nullptr);
    EXPECT_TRUE(m_view->rowFor(kMusic)->showSwitch()->isChecked());
}

TEST_F(ManageAppsViewTest, ForgetRemovesAStoppedAppAndARunningOneComesBack)
{
    startMixer();
    const hal::AudioObjectID gone =
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    // Gives the browser a volume to lose, so the 100 % at the end shows that forgetting dropped
    // the saved value.
    m_mixer->setVolume(0.3F, kBrowser);
    // Stopping an app takes both removals, the audio process and the registry entry, and then a
    // refresh. The mixer still knows the app's name, so its row stays, marked as not running.
    m_session->hardware().removeProcess(gone);
    m_session->registry().remove(kMusic);
    m_mixer->refresh();
    showView();
    ASSERT_NE(m_view->rowFor(kMusic), nullptr);

    EXPECT_EQ(m_view->rowFor(kMusic)->running(), ManageAppsRow::Running::No);
    EXPECT_EQ(m_view->rowFor(kBrowser)->running(), ManageAppsRow::Running::Yes);
    EXPECT_EQ(m_view->rowFor(kMusic)->findChild<QLabel *>(QStringLiteral("running"))->text(),
              QStringLiteral("Not running"));
    EXPECT_EQ(m_view->rowFor(kBrowser)->findChild<QLabel *>(QStringLiteral("running"))->text(),
              QStringLiteral("Running"));

    // Opens no menu: it builds one without a parent, which the unique_ptr deletes, and triggers
    // the last item. A failing ASSERT leaves only this lambda, so the checks after the call still
    // run.
    auto forget = [this](const QString &id) {
        std::unique_ptr<QMenu> menu(m_view->rowFor(id)->createContextMenu(nullptr));
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Add shortcut\u2026"));
        EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Forget This App"));
        menu->actions().last()->trigger();
        processEvents();
    };
    forget(kMusic);
    EXPECT_FALSE(m_mixer->knownAppNames().contains(kMusic));
    EXPECT_EQ(m_view->rowFor(kMusic), nullptr);

    forget(kBrowser); // still running: back at once, at 100 %
    EXPECT_NE(m_view->rowFor(kBrowser), nullptr);
    // An exact comparison works, as 1.0 has an exact float value and is set, not calculated.
    EXPECT_EQ(m_mixer->volumeFor(kBrowser), 1.0F);
}

TEST_F(ManageAppsViewTest, EveryRowHasAVisibleForgetButton)
{
    startMixer();
    const hal::AudioObjectID gone =
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    m_mixer->setVolume(0.3F, kBrowser);
    // One app is stopped and one runs, so the loop below checks the button in both states.
    m_session->hardware().removeProcess(gone);
    m_session->registry().remove(kMusic);
    m_mixer->refresh();
    showView();
    for (ManageAppsRow *row : m_view->rowsInOrder()) {
        SCOPED_TRACE(row->app().name.toStdString());
        QPushButton *button = row->forgetButton();
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->text(), QStringLiteral("Forget"));
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Forget ") + row->app().name);
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
    // Tab goes through the rows in the order they are shown: switch, then Forget.
    const auto nextTabStop = [](QWidget *from) {
        // Qt's focus chain is a ring that also holds labels, hidden widgets and others that Tab
        // passes over, so those are skipped. Coming back to the start ends the loop; the result is
        // then the start itself.
        QWidget *next = from->nextInFocusChain();
        while (next != from && ((next->focusPolicy() & Qt::TabFocus) == 0 || !next->isVisible())) {
            next = next->nextInFocusChain();
        }
        return next;
    };
    ManageAppsRow *first = m_view->rowsInOrder().at(0);
    ManageAppsRow *second = m_view->rowsInOrder().at(1);
    EXPECT_EQ(nextTabStop(first->showSwitch()), first->forgetButton());
    EXPECT_EQ(nextTabStop(first->forgetButton()), second->showSwitch());

    m_view->rowFor(kMusic)->forgetButton()->click();
    processEvents();
    EXPECT_FALSE(m_mixer->knownAppNames().contains(kMusic));
    EXPECT_EQ(m_view->rowFor(kMusic), nullptr);

    m_view->rowFor(kBrowser)->forgetButton()->click(); // still running: back at once, at 100 %
    processEvents();
    EXPECT_NE(m_view->rowFor(kBrowser), nullptr);
    EXPECT_EQ(m_mixer->volumeFor(kBrowser), 1.0F);
}

TEST_F(ManageAppsViewTest, AnIconFoundByALaterRefreshShowsWhileTheWindowIsOpen)
{
    startMixer();
    // Running, but its icon is not known yet (an icon theme not yet installed, an entry not yet read).
    RunningApplication app{QStringLiteral("org.example.Late"), 7010, QStringLiteral("Late Icon"), QString(),
                           true};
    m_session->registry().add(app);
    m_session->hardware().addProcess(7010, "org.example.Late", "late");
    m_mixer->refresh();
    showView();
    // The pointer is kept across the refresh on purpose: comparing it later tells a row that was
    // updated from one that was deleted and made again.
    ManageAppsRow *row = m_view->rowFor(app.appId);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->app().icon.isEmpty());

    const QString icon = m_dir->filePath(QStringLiteral("late.svg"));
    QFile file(icon);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#0a0"/></svg>)");
    // Closing writes the buffered text to disk; before that, a refresh could find an empty or
    // partial image.
    file.close();
    app.icon = icon;
    // The same id is added a second time, now with an icon path, and takes the place of the first
    // entry.
    m_session->registry().add(app);
    m_mixer->refresh();
    processEvents();

    EXPECT_EQ(m_view->rowFor(app.appId), row) << "updated in place";
    EXPECT_EQ(row->app().icon, icon);
    EXPECT_EQ(AppIconTile::kindFor(false, row->app().icon), AppIconTile::Kind::Image);
}

TEST_F(ManageAppsViewTest, AppNamesShowAsPlainTextInEveryLabelAndTooltip)
{
    // How Qt shows a label's or tooltip's text: rich text when the format says so or, for AutoText (every
    // tooltip), when the text looks like markup.
    const auto shown = [](const QString &text, Qt::TextFormat format) {
        if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) {
            return text;
        }
        // Renders the text as rich text and takes what is left: <b>Bold</b> Player becomes Bold
        // Player.
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    };
    // Every text a widget tree shows that mentions marker, as the user sees it.
    const auto textsMentioning = [&shown](QWidget *root, const QString &marker) {
        QStringList texts;
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        // findChildren() leaves out the widget it is called on, and a row can have a tooltip of
        // its own.
        widgets.prepend(root);
        for (QWidget *widget : widgets) {
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                texts << shown(label->text(), label->textFormat());
            }
            texts << shown(widget->toolTip(), Qt::AutoText);
        }
        // Keeps the texts with the marker and so drops empty tooltips and unrelated labels.
        // Searching for the whole name instead would miss the very texts that lost their markup.
        return texts.filter(marker);
    };
    struct Case {
        QString name;
        QString marker; // a word of the name that survives any rendering
    };
    // Each name changes when it is rendered as rich text: tags and the comment vanish and the
    // entity turns into a plain ampersand. The marker stands outside the markup or is the text of
    // the link, so it remains.
    const Case cases[] = {{QStringLiteral("<b>Bold</b> Player"), QStringLiteral("Player")},
                          {QStringLiteral("<img src=\"x.png\">Pic"), QStringLiteral("Pic")},
                          {QStringLiteral("Tom &amp; Jerry"), QStringLiteral("Jerry")},
                          {QStringLiteral("<a href=\"https://x\">Link</a>"), QStringLiteral("Link")},
                          {QStringLiteral("<!-- hidden -->Quiet"), QStringLiteral("Quiet")}};
    startMixer();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index gives the apps different ids and process numbers, p0 with 7100 up to p4 with
        // 7104, and lets the loop below find the rows again.
        const QString id = QStringLiteral("org.example.p%1").arg(i);
        m_session->addPlayer(static_cast<std::int32_t>(7100 + i), id, cases[i].name, Qt::red);
        // Off full volume, so that the row's reset button has its tooltip.
        m_mixer->setVolume(0.5F, id);
    }
    m_mixer->refresh();
    MixerView panel(*m_mixer, quietLaunchAtLogin());
    panel.show();
    showView();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        const QString id = QStringLiteral("org.example.p%1").arg(i);
        for (QWidget *root :
             {static_cast<QWidget *>(panel.rowFor(id)), static_cast<QWidget *>(m_view->rowFor(id))}) {
            ASSERT_NE(root, nullptr);
            const QStringList texts = textsMentioning(root, cases[i].marker);
            // Without this, a row that shows no name at all would pass, as the loop would have
            // nothing to check.
            EXPECT_FALSE(texts.isEmpty());
            for (const QString &text : texts) {
                EXPECT_TRUE(text.contains(cases[i].name)) << "shown as: " << text.toStdString();
            }
        }
    }
    // The reset button's tooltip in particular, word for word.
    auto *reset =
        panel.rowFor(QStringLiteral("org.example.p0"))->findChild<QToolButton *>(QStringLiteral("reset"));
    ASSERT_NE(reset, nullptr);
    // A tooltip has no format setting, so a name with tags shows literally only if it was escaped.
    // Unescaped, this one would read Reset Bold Player to 100%.
    EXPECT_EQ(shown(reset->toolTip(), Qt::AutoText), QStringLiteral("Reset <b>Bold</b> Player to 100%"));
}

} // namespace
