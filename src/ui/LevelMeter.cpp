#include "LevelMeter.h"

#include "Palette.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A progress bar to assistive technologies, read-only: its level is its value text and its description.
// It offers no value interface, for which a bridge would offer Increase and Decrease actions that cannot
// change a measured level. The meter sends no change events: it moves ten times a second, and a reader
// reads the level when the user looks at the meter.
class LevelMeterAccessible : public QAccessibleWidget {
public:
    explicit LevelMeterAccessible(LevelMeter *meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value || t == QAccessible::Description) {
            return LevelMeter::accessibleLevelText(meter()->level());
        }
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

private:
    [[nodiscard]] LevelMeter *meter() const { return qobject_cast<LevelMeter *>(widget()); }
};

QAccessibleInterface *levelMeterFactory(const QString &className, QObject *object)
{
    auto *meter = qobject_cast<LevelMeter *>(object);
    return className == QLatin1String("LevelMeter") && meter != nullptr ? new LevelMeterAccessible(meter)
                                                                        : nullptr;
}

} // namespace

LevelMeter::LevelMeter(QWidget *parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(levelMeterFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

qreal LevelMeter::fillWidth(float level, bool isAudible, qreal trackWidth)
{
    // NaN fails the comparison and so counts as silence.
    const float root = level > 0.0F ? std::sqrt(level) : 0.0F;
    const qreal fraction = std::min<qreal>(root, 1.0);
    const qreal minimum = isAudible ? kAudibleMinimumWidth : 0.0;
    return std::max(trackWidth * fraction, minimum);
}

double LevelMeter::accessibleLevel(float level)
{
    // NaN fails the comparison and counts as silence.
    return level > 0.0F ? std::min(static_cast<double>(level), 1.0) : 0.0;
}

QString LevelMeter::accessibleLevelText(float level)
{
    return tr("%1 percent").arg(std::lround(accessibleLevel(level) * 100.0));
}

void LevelMeter::setLevel(float level, bool isAudible)
{
    // An unchanged look needs no repaint.
    if (level == m_level && isAudible == m_isAudible) {
        return;
    }
    m_level = level;
    m_isAudible = isAudible;
    update();
}

qreal LevelMeter::currentFillWidth() const
{
    return fillWidth(m_level, m_isAudible, width());
}

QSize LevelMeter::sizeHint() const
{
    return {200, kHeight};
}

void LevelMeter::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void LevelMeter::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal h = height();
    const qreal radius = h / 2.0;

    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, width(), h), radius, radius);
    painter.setBrush(Palette::withOpacity(Palette::secondary(palette()), 0.12));
    painter.drawPath(track);

    const qreal fill = std::min<qreal>(currentFillWidth(), width());
    if (fill <= 0.0) {
        return;
    }
    // The gradient spans the fill itself, so a short fill shows all three colours compressed.
    QLinearGradient gradient(0, 0, fill, 0);
    gradient.setColorAt(0.0, Palette::withOpacity(Palette::green(palette()), 0.85));
    gradient.setColorAt(0.5, Palette::mint(palette()));
    gradient.setColorAt(1.0, Palette::withOpacity(Palette::yellow(palette()), 0.90));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, fill, h), std::min(radius, fill / 2.0), radius);
    painter.setBrush(gradient);
    painter.drawPath(bar);
}
