#include "TrayIconArt.h"

#include "BuildConfig.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <array>
#include <cmath>
#include <memory>

namespace {

// Sizes offered to trays that ask for a list (StatusNotifierItem's pixmaps); any other is drawn on demand.
constexpr std::array<int, 5> kSizes{16, 22, 24, 32, 48};

// Draws the bundled symbol in one colour at any size and reports the theme name, so that Qt's
// StatusNotifierItem passes the name on as the item's IconName.
class TrayIconEngine : public QIconEngine {
public:
    // outline: a rim of that colour around the symbol (invalid: none).
    TrayIconEngine(QString name, const QString &svgPath, QColor colour, bool themed,
                   QColor outline = QColor())
        : m_name(std::move(name)), m_colour(colour), m_outline(outline), m_themed(themed),
          m_renderer(std::make_shared<QSvgRenderer>(svgPath))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        QRect square(0, 0, side, side);
        square.moveCenter(rect.center());
        painter->drawPixmap(square, draw(qRound(side * ratio)));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        return draw(qMin(size.width(), size.height()));
    }

    QIconEngine *clone() const override { return new TrayIconEngine(*this); }
    QString key() const override { return QStringLiteral("BrisvelTrayIcon"); }
    QString iconName() override { return m_themed ? m_name : QString(); }
    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        QList<QSize> sizes;
        for (int side : kSizes) {
            sizes << QSize(side, side);
        }
        return sizes;
    }

private:
    // The symbol filling a square of side device pixels, in one colour.
    [[nodiscard]] QImage shape(int side, const QRectF &within, const QColor &colour) const
    {
        QImage image(qMax(1, side), qMax(1, side), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        m_renderer->render(&painter, within);
        // Keep the shape (alpha), replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        painter.end();
        return image;
    }

    [[nodiscard]] QPixmap draw(int side) const
    {
        if (!m_outline.isValid()) {
            return QPixmap::fromImage(shape(side, QRectF(0, 0, side, side), m_colour));
        }
        // The symbol a little smaller, with its rim drawn as copies of it shifted around it.
        const qreal rim = qMax(1.0, side / 16.0);
        const QRectF within(rim, rim, side - 2 * rim, side - 2 * rim);
        const QImage rimShape = shape(side, within, m_outline);
        QImage image(qMax(1, side), qMax(1, side), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (const QPointF offset :
             {QPointF(-rim, 0), QPointF(rim, 0), QPointF(0, -rim), QPointF(0, rim), QPointF(-rim, -rim),
              QPointF(rim, rim), QPointF(-rim, rim), QPointF(rim, -rim)}) {
            painter.drawImage(offset, rimShape);
        }
        painter.drawImage(QPointF(0, 0), shape(side, within, m_colour));
        painter.end();
        return QPixmap::fromImage(image);
    }

    QString m_name;
    QColor m_colour;
    QColor m_outline;
    bool m_themed;
    std::shared_ptr<QSvgRenderer> m_renderer;
};

// WCAG's relative luminance of an sRGB colour.
double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

} // namespace

namespace TrayIconArt {

QString iconName(bool hasAudibleApps)
{
    return QString::fromUtf8(BuildConfig::appIdentifier) +
           (hasAudibleApps ? QStringLiteral("-playing-symbolic") : QStringLiteral("-symbolic"));
}

QString bundledPath(bool hasAudibleApps)
{
    return hasAudibleApps ? QStringLiteral(":/app/com.zelgrove.Brisvel-playing-symbolic.svg")
                          : QStringLiteral(":/app/com.zelgrove.Brisvel-symbolic.svg");
}

QIcon icon(bool hasAudibleApps, const QColor &colour)
{
    const QString name = iconName(hasAudibleApps);
    // A host that gets a name it cannot find shows nothing; the name goes out only when it is installed.
    const bool themed = QIcon::hasThemeIcon(name);
    return QIcon(new TrayIconEngine(name, bundledPath(hasAudibleApps), colour, themed));
}

QIcon outlinedIcon(bool hasAudibleApps)
{
    return QIcon(new TrayIconEngine(iconName(hasAudibleApps), bundledPath(hasAudibleApps), kOutlinedFill,
                                    false, kOutlinedRim));
}

QColor contrastingColour(const QColor &background)
{
    const QColor dark(0x1E, 0x1E, 0x1E);
    const QColor light(0xF2, 0xF2, 0xF2);
    // Contrast ratios (L1 + 0.05) / (L2 + 0.05) against both candidates; the larger one wins.
    const double lb = relativeLuminance(background);
    const double againstDark = (lb + 0.05) / (relativeLuminance(dark) + 0.05);
    const double againstLight = (relativeLuminance(light) + 0.05) / (lb + 0.05);
    return againstDark >= againstLight ? dark : light;
}

QColor backgroundAt(const QRect &geometry)
{
    if (!geometry.isValid()) {
        return {};
    }
    QScreen *screen = QGuiApplication::screenAt(geometry.center());
    if (screen == nullptr) {
        return {};
    }
    const QRect local = geometry.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (shot.isNull() || shot.width() < 2 || shot.height() < 2) {
        return {};
    }
    const std::array<QPoint, 4> corners{QPoint(0, 0), QPoint(shot.width() - 1, 0),
                                        QPoint(0, shot.height() - 1),
                                        QPoint(shot.width() - 1, shot.height() - 1)};
    int red = 0;
    int green = 0;
    int blue = 0;
    for (const QPoint &corner : corners) {
        const QColor pixel = shot.pixelColor(corner);
        red += pixel.red();
        green += pixel.green();
        blue += pixel.blue();
    }
    constexpr int count = static_cast<int>(corners.size());
    return {red / count, green / count, blue / count};
}

} // namespace TrayIconArt
