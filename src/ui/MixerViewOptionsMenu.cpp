// The panel's options menu: launch at login, lowering other apps during calls, volumes above 100 %, the
// maker's page and quitting. Members of MixerView, in a file of their own so that the view's file holds its
// layout.
#include "MixerView.h"

#include "AudioMixer.h"
#include "BuildConfig.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QUrl>

#include <exception>

// Refills the menu from scratch, so no entry has to be tracked between calls. clear() deletes the
// actions the menu owns, and their connections go with them; the quit action belongs to the panel
// and survives. The launch-at-login tick and detail come from stored values, so a caller that
// wants them current runs reloadLaunchAtLogin first.
void MixerView::rebuildOptionsMenu()
{
    m_optionsMenu->clear();
    QAction *output = m_optionsMenu->addAction(tr("Output: %1").arg(m_mixer.outputDeviceName()));
    output->setObjectName(QStringLiteral("outputItem"));
    output->setEnabled(false);
    m_optionsMenu->addSeparator();

    QAction *manage = m_optionsMenu->addAction(tr("Manage Apps\u2026"));
    manage->setObjectName(QStringLiteral("manageAppsItem"));
    connect(manage, &QAction::triggered, this, &MixerView::manageAppsRequested);
    QAction *keys = m_optionsMenu->addAction(tr("Keyboard Shortcuts\u2026"));
    keys->setObjectName(QStringLiteral("keyboardShortcutsItem"));
    connect(keys, &QAction::triggered, this, [this] { emit keyboardShortcutsRequested(QString()); });
    addCallLoweringMenu();
    QAction *boost = m_optionsMenu->addAction(tr("Allow volumes above 100 %"));
    boost->setObjectName(QStringLiteral("volumeBoostItem"));
    boost->setCheckable(true);
    // setChecked does not emit triggered, so filling in the state never calls back into the mixer;
    // the same goes for the launch-at-login item below.
    boost->setChecked(m_mixer.allowVolumeBoost());
    connect(boost, &QAction::triggered, this, [this](bool checked) { m_mixer.setAllowVolumeBoost(checked); });

    QAction *login = m_optionsMenu->addAction(launchAtLoginLabel(m_launchAtLoginControl.loginItemStatus()));
    login->setObjectName(QStringLiteral("launchAtLoginItem"));
    login->setCheckable(true);
    login->setChecked(m_launchAtLogin);
    connect(login, &QAction::triggered, this, [this](bool checked) { configureLaunchAtLogin(checked); });

    // The detail and the error are independent, so either, both or neither may appear, as disabled
    // lines of information.
    if (m_launchAtLoginDetail) {
        QAction *detail = m_optionsMenu->addAction(*m_launchAtLoginDetail);
        detail->setObjectName(QStringLiteral("launchAtLoginDetailItem"));
        detail->setEnabled(false);
    }
    if (m_launchAtLoginError) {
        QAction *error = m_optionsMenu->addAction(*m_launchAtLoginError);
        error->setObjectName(QStringLiteral("launchAtLoginErrorItem"));
        error->setEnabled(false);
    }
    m_optionsMenu->addSeparator();

    QAction *maker = m_optionsMenu->addAction(tr("Zelgrove Studios"));
    maker->setObjectName(QStringLiteral("makerItem"));
    connect(maker, &QAction::triggered, this, &MixerView::openMakerPage);
    // Tests the label's text and not its visibility, because a label in a closed panel is not
    // visible even when it holds a message.
    if (!m_makerLinkError->text().isEmpty()) {
        QAction *error = m_optionsMenu->addAction(m_makerLinkError->text());
        error->setObjectName(QStringLiteral("makerLinkErrorItem"));
        error->setEnabled(false);
    }

    m_optionsMenu->addAction(m_quitAction);
}

void MixerView::buildCallLoweringMenu()
{
    // Made once and added to the options menu at each rebuild: the options menu's clear() takes its entry
    // out but leaves the submenu itself, which the tray's exported menu may still refer to.
    m_callLoweringMenu = new QMenu(tr("Lower other apps during calls"), m_optionsMenu);
    m_callLoweringMenu->setObjectName(QStringLiteral("callLoweringMenu"));
    m_callLoweringMenu->menuAction()->setObjectName(QStringLiteral("callLoweringItem"));
    auto *choices = new QActionGroup(m_callLoweringMenu);
    // The group spans Off and the amounts, so choosing one unticks the others.
    choices->setExclusive(true);
    QAction *off = m_callLoweringMenu->addAction(tr("Off"));
    off->setObjectName(QStringLiteral("callLoweringOff"));
    off->setCheckable(true);
    choices->addAction(off);
    connect(off, &QAction::triggered, this, [this] { m_mixer.setLowerDuringCalls(false); });
    m_callLoweringMenu->addSeparator();
    for (const DuckingAmount amount : kDuckingAmounts) {
        QAction *choice = m_callLoweringMenu->addAction(callLoweringText(amount));
        choice->setObjectName(QStringLiteral("callLowering-") + duckingAmountName(amount));
        choice->setCheckable(true);
        // addCallLoweringMenu compares this value with the mixer's amount to find the item to
        // tick.
        choice->setData(static_cast<int>(amount));
        choices->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, amount] {
            // The amount is set before lowering is switched on, so it does not start with the
            // amount chosen earlier.
            m_mixer.setCallLoweringAmount(amount);
            m_mixer.setLowerDuringCalls(true);
        });
    }
}

// Ticks the item that matches the mixer's present state. With lowering on and the amount at mute,
// only the mute item is ticked; with lowering off, only Off is, whatever amount is stored. The
// separator is also among the actions, and the isCheckable test skips it.
void MixerView::addCallLoweringMenu()
{
    const bool enabled = m_mixer.lowerDuringCalls();
    for (QAction *action : m_callLoweringMenu->actions()) {
        if (action->objectName() == QLatin1String("callLoweringOff")) {
            action->setChecked(!enabled);
        } else if (action->isCheckable()) {
            action->setChecked(enabled &&
                               action->data().toInt() == static_cast<int>(m_mixer.callLoweringAmount()));
        }
    }
    m_optionsMenu->addMenu(m_callLoweringMenu);
}

QString MixerView::callLoweringText(DuckingAmount amount)
{
    // There is no default case, so a compiler can warn when an amount is added; mute leaves the
    // switch for the return below, which gives every path a value.
    switch (amount) {
    case DuckingAmount::lowerBy50:
        return tr("Lower by 50%");
    case DuckingAmount::lowerBy80:
        return tr("Lower by 80%");
    case DuckingAmount::mute:
        break;
    }
    return tr("Mute");
}

// A failure derived from std::exception becomes the error line in the menu; other exceptions pass
// through. The error stays until a later attempt succeeds, as reloading the state does not clear
// it.
void MixerView::configureLaunchAtLogin(bool enabled)
{
    try {
        m_launchAtLoginControl.setEnabled(enabled);
        m_launchAtLoginError.reset();
    } catch (const std::exception &error) {
        m_launchAtLoginError = QString::fromUtf8(error.what());
    }
    // Show what the service reports after the attempt, not what was asked for.
    reloadLaunchAtLogin();
    rebuildOptionsMenu();
}

void MixerView::openMakerPage()
{
    // Strict parsing makes a malformed address invalid, and an address without a scheme is refused
    // as well. In both cases openUrl is not called and the message below is shown.
    const QUrl url(QString::fromUtf8(BuildConfig::productPage), QUrl::StrictMode);
    // false: no browser or other handler is installed for the link.
    const bool opened = url.isValid() && !url.scheme().isEmpty() && QDesktopServices::openUrl(url);
    // Success empties the text, which also removes the error line from the menu. That line is
    // needed because the menu can open from the tray without the panel.
    m_makerLinkError->setText(
        opened ? QString()
               : tr("No program on this computer could open %1.").arg(url.toString(QUrl::FullyEncoded)));
    m_makerLinkError->setVisible(!opened);
    rebuildOptionsMenu();
    // Showing or hiding the message changes the footer's height.
    fitHeight();
}

// Updates the stored values only; the menu shows them after the next rebuildOptionsMenu.
void MixerView::reloadLaunchAtLogin()
{
    m_launchAtLogin = m_launchAtLoginControl.isEnabled();
    m_launchAtLoginDetail = m_launchAtLoginControl.statusDetail();
}
