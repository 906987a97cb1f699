// What the panel redraws while one app changes: a drag of its slider or its level moving repaints its own
// row and no other.
#include "AppVolumeRow.h"
#include "MixerView.h"
#include "UiFixture.h"

#include <QSlider>
#include <QTest>

#include <functional>
#include <vector>

namespace {

// Counts the paint events each row and its children receive while it lives.
class RowPaints : public QObject {
public:
    // Qt sends a paint event to each widget separately, so the filter sits on the application,
    // where it sees those of the children too. The list is fixed here: rows created later are not
    // counted, and the listed ones must outlive this object.
    explicit RowPaints(QList<AppVolumeRow *> rows) : m_rows(std::move(rows))
    {
        qApp->installEventFilter(this);
    }
    ~RowPaints() override { qApp->removeEventFilter(this); }
    RowPaints(const RowPaints &) = delete;
    RowPaints &operator=(const RowPaints &) = delete;

    void clear() { m_counts.clear(); }
    // A row without an entry reads as 0, so clear() is enough to reset them all.
    [[nodiscard]] int of(const AppVolumeRow *row) const { return m_counts.value(row); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *widget = qobject_cast<const QWidget *>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr) {
            for (const AppVolumeRow *row : std::as_const(m_rows)) {
                // A row and two of its children painting once adds three, so a count says whether
                // a row was redrawn, not how often.
                if (widget == row || row->isAncestorOf(widget)) {
                    ++m_counts[row];
                }
            }
        }
        // Returning true would swallow the event and the widget would not paint.
        return false;
    }

private:
    QList<AppVolumeRow *> m_rows;
    QHash<const AppVolumeRow *, int> m_counts;
};

class DraggedRowTest : public UiFixture {};

TEST_F(DraggedRowTest, OnlyTheRowThatChangedIsRedrawn)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_session->addPlayer(7003, kCalls, QStringLiteral("Huddle"), Qt::green);
    m_mixer->refresh();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    // Widgets get paint events only once their window is exposed, and the first full paint has to
    // be over before counting starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    processEvents();
    ASSERT_EQ(view.rowsInOrder().size(), 3);
    auto *slider = view.rowFor(kMusic)->findChild<QSlider *>(QStringLiteral("volume"));
    ASSERT_NE(slider, nullptr);

    struct Case {
        const char *what;
        std::function<void()> change;
        QString redrawn;
    };
    const std::vector<Case> cases = {
        {"a drag of the slider",
         [&] {
             // Held down as in a real drag. Events are processed after each of the five steps;
             // otherwise the updates could merge into one paint.
             slider->setSliderDown(true);
             for (int step = 1; step <= 5; ++step) {
                 slider->setValue(slider->value() - 20);
                 processEvents();
             }
             slider->setSliderDown(false);
         },
         kMusic},
        {"a level that moves", [&] { playThrough(kBrowser, 0.5F); }, kBrowser},
        {"a mute", [&] { m_mixer->toggleMute(kCalls); }, kCalls},
    };
    RowPaints paints(view.rowsInOrder());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Paints still pending from the previous case are delivered before the counts are cleared,
        // or they would be charged to this one.
        processEvents();
        paints.clear();
        c.change();
        processEvents();
        for (const AppVolumeRow *row : view.rowsInOrder()) {
            const QString &id = row->entry().id;
            if (id == c.redrawn) {
                // Guards the zeros below: if nothing were painted at all, they would hold for no
                // reason.
                EXPECT_GT(paints.of(row), 0) << "the row that changed is drawn anew";
            } else {
                EXPECT_EQ(paints.of(row), 0) << id.toStdString();
            }
        }
    }
}

} // namespace
