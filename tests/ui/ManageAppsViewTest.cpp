// The Manage Apps window with real widgets on a real mixer: header and empty state, rows with their icon
// cases and switch names, and that the switch and "Forget This App" reach the mixer.
#include "ManageAppsView.h"
#include "AppIconTile.h"
#include "MixerView.h"
#include "SwitchButton.h"
#include "UiFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

class ManageAppsViewTest : public UiFixture {
protected:
    ManageAppsView &showView()
    {
        if (!mixer_) {
            startMixer();
        }
        view_ = std::make_unique<ManageAppsView>(*mixer_);
        view_->show();
        processEvents();
        return *view_;
    }

    template <typename T> T *child(const char *name)
    {
        return view_->findChild<T *>(QString::fromLatin1(name));
    }

    [[nodiscard]] QStringList rowNames() const
    {
        QStringList names;
        for (ManageAppsRow *row : view_->rowsInOrder()) {
            names << row->app().name;
        }
        return names;
    }

    std::unique_ptr<ManageAppsView> view_;
};

TEST_F(ManageAppsViewTest, EmptyStateWithHeaderAndNoList)
{
    ManageAppsView &view = showView();
    EXPECT_EQ(view.size(), QSize(470, 520));
    EXPECT_EQ(child<QLabel>("title")->text(), QStringLiteral("Manage Apps"));
    auto *sentence = child<QLabel>("explanation");
    EXPECT_EQ(sentence->text(),
              QStringLiteral("Hide apps you do not want in the menu-bar mixer. A saved custom "
                             "volume keeps applying until you reset or forget the app."));
    EXPECT_TRUE(sentence->wordWrap());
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
    session_->addPlayer(7001, QStringLiteral("org.example.zeta"), QStringLiteral("zeta"), Qt::red);
    session_->addPlayer(7002, QStringLiteral("org.example.alpha"), QStringLiteral("Alpha"), Qt::blue);
    session_->addSystemSounds(7003);
    // An application whose icon cannot be found.
    RunningApplication noIcon{QStringLiteral("org.example.Plain"), 7004, QStringLiteral("Plain Player"),
                              QStringLiteral("/nonexistent/icon.png"), true};
    session_->registry().add(noIcon);
    session_->hardware().addProcess(7004, "org.example.Plain", "plain");
    mixer_->refresh();
    showView();

    EXPECT_TRUE(child<QWidget>("appList")->isVisible());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Plain Player"),
                                       QStringLiteral("System Sounds"), QStringLiteral("zeta")}));
    for (ManageAppsRow *row : view_->rowsInOrder()) {
        SCOPED_TRACE(row->app().name.toStdString());
        EXPECT_EQ(row->showSwitch()->accessibleName(), QStringLiteral("Show ") + row->app().name);
        EXPECT_TRUE(row->showSwitch()->isChecked());
    }
    EXPECT_EQ(
        AppIconTile::kindFor(view_->rowFor(QStringLiteral("system-sounds"))->app().id == "system-sounds",
                             view_->rowFor(QStringLiteral("system-sounds"))->app().icon),
        AppIconTile::Kind::SystemSounds);
    EXPECT_EQ(AppIconTile::kindFor(false, view_->rowFor(QStringLiteral("org.example.Plain"))->app().icon),
              AppIconTile::Kind::Placeholder);
    EXPECT_EQ(AppIconTile::kindFor(false, view_->rowFor(QStringLiteral("org.example.alpha"))->app().icon),
              AppIconTile::Kind::Image);
}

TEST_F(ManageAppsViewTest, SwitchHidesFromThePanelAndRowStays)
{
    startMixer();
    session_->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    mixer_->refresh();
    MixerView panel(*mixer_, quietLaunchAtLogin());
    panel.show();
    showView();
    ASSERT_NE(panel.rowFor(kMusic), nullptr);

    SwitchButton *toggle = view_->rowFor(kMusic)->showSwitch();
    toggle->click(); // off: hide
    processEvents();
    EXPECT_TRUE(mixer_->hiddenKeys().contains(kMusic));
    EXPECT_EQ(panel.rowFor(kMusic), nullptr);
    ASSERT_NE(view_->rowFor(kMusic), nullptr);
    EXPECT_FALSE(view_->rowFor(kMusic)->showSwitch()->isChecked());

    view_->rowFor(kMusic)->showSwitch()->click(); // on: show again
    processEvents();
    EXPECT_FALSE(mixer_->hiddenKeys().contains(kMusic));
    EXPECT_NE(panel.rowFor(kMusic), nullptr);
    EXPECT_TRUE(view_->rowFor(kMusic)->showSwitch()->isChecked());
}

TEST_F(ManageAppsViewTest, ForgetRemovesAStoppedAppAndARunningOneComesBack)
{
    startMixer();
    const hal::AudioObjectID gone =
        session_->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    session_->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    mixer_->refresh();
    mixer_->setVolume(0.3F, kBrowser);
    session_->hardware().removeProcess(gone);
    session_->registry().remove(kMusic);
    mixer_->refresh();
    showView();
    ASSERT_NE(view_->rowFor(kMusic), nullptr);

    auto forget = [this](const QString &id) {
        std::unique_ptr<QMenu> menu(view_->rowFor(id)->createContextMenu(nullptr));
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Forget This App"));
        menu->actions().first()->trigger();
        processEvents();
    };
    forget(kMusic);
    EXPECT_FALSE(mixer_->knownAppNames().contains(kMusic));
    EXPECT_EQ(view_->rowFor(kMusic), nullptr);

    forget(kBrowser); // still running: back at once, at 100 %
    EXPECT_NE(view_->rowFor(kBrowser), nullptr);
    EXPECT_EQ(mixer_->volumeFor(kBrowser), 1.0F);
}

} // namespace
