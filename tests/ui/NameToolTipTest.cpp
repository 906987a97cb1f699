// Names cut short in the panel: the pointer resting on one shows it whole.
#include "AppVolumeRow.h"
#include "ElidedLabel.h"
#include "MixerView.h"
#include "PlainToolTip.h"
#include "UiFixture.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

namespace {

class NameToolTipTest : public UiFixture {};

// A name cut short in its row shows in full as a tooltip where the pointer rests on it; a name that fits
// needs none. Names are another program's choice: shown literally, never as markup.
TEST_F(NameToolTipTest, AShortenedNameShowsInFullWhereThePointerRests)
{
    struct Case {
        QString name;
        bool shortened;
    };
    const Case cases[] = {
        {QStringLiteral("Cadence Music"), false},
        {QStringLiteral("Super Deluxe Ultimate Edition Soundboard Studio Pro 2026"), true},
        {QStringLiteral("Проигрыватель музыки и подкастов для всей семьи"), true},
        {QStringLiteral("<b>Markup</b> that must stay text, however long the name may be"), true},
    };
    startMixer();
    std::int32_t pid = 7201;
    for (const Case &c : cases) {
        m_session->addPlayer(pid, QStringLiteral("org.example.App%1").arg(pid), c.name, Qt::darkGreen);
        ++pid;
    }
    m_mixer->refresh();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        AppVolumeRow *row = nullptr;
        for (AppVolumeRow *candidate : view.rowsInOrder()) {
            row = candidate->entry().name == c.name ? candidate : row;
        }
        ASSERT_NE(row, nullptr);
        auto *name = row->findChild<ElidedLabel *>(QStringLiteral("name"));
        EXPECT_EQ(name->isElided(), c.shortened);
        QToolTip::hideText();
        const QPoint at(name->width() / 2, name->height() / 2);
        QHelpEvent rest(QEvent::ToolTip, at, name->mapToGlobal(at));
        QApplication::sendEvent(name, &rest);
        processEvents();
        if (c.shortened) {
            ASSERT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), plainToolTip(c.name));
            QTextDocument shown;
            shown.setHtml(QToolTip::text());
            EXPECT_EQ(shown.toPlainText().simplified(), c.name) << "the whole name, as text";
        } else {
            EXPECT_FALSE(QToolTip::isVisible());
        }
        // The output picker's symbol is its own, not a second speaker beside the mute button.
        auto *output = row->findChild<QToolButton *>(QStringLiteral("output"));
        EXPECT_EQ(output->property("symbol").toString(), QStringLiteral("output.card"));
        EXPECT_FALSE(output->property("symbol").toString().startsWith(QLatin1String("speaker")));
    }
    QToolTip::hideText();
}

} // namespace
