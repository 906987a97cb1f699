/*
 * Paints a row's icon into a square, transparent pixmap. kindFor chooses the case and render draws
 * it in logical pixels, while the pixmap carries the device pixel ratio.
 */
#include "AppIconTile.h"

#include "Palette.h"
#include "Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace AppIconTile {

Kind kindFor(bool isSystemSounds, const QString &iconNameOrPath)
{
    if (isSystemSounds) {
        return Kind::SystemSounds;
    }
    return Symbols::applicationIcon(iconNameOrPath).isNull() ? Kind::Placeholder : Kind::Image;
}

QPixmap render(bool isSystemSounds, const QString &iconNameOrPath, const Style &style,
               const QPalette &palette, qreal devicePixelRatio, int sizePx)
{
    // At sizePx 36 this is 1.5: a 12-pixel bell becomes 18 and sits (36 - 18) / 2 = 9 pixels from
    // each edge.
    const qreal grow = static_cast<qreal>(sizePx) / kSize;
    const int devicePx = qRound(sizePx * devicePixelRatio);
    QPixmap tile(devicePx, devicePx);
    tile.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap has undefined content, and the symbols leave much of it uncovered.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, sizePx, sizePx);
    const QColor secondary = Palette::secondary(palette);

    auto drawCentred = [&](const QString &symbol, int referenceSizePx) {
        const int glyphSize = qRound(referenceSizePx * grow);
        const QPixmap glyph = Symbols::tinted(symbol, glyphSize, secondary, devicePixelRatio);
        const qreal offset = (sizePx - glyphSize) / 2.0;
        painter.drawPixmap(QPointF(offset, offset), glyph);
    };

    switch (kindFor(isSystemSounds, iconNameOrPath)) {
    case Kind::SystemSounds: {
        QPainterPath background;
        background.addRoundedRect(bounds, style.cornerRadius * grow, style.cornerRadius * grow);
        painter.fillPath(background, Palette::withOpacity(secondary, style.tileOpacity));
        drawCentred(QStringLiteral("bell.fill"), style.bellSizePx);
        break;
    }
    case Kind::Image: {
        // Stretched to exactly the tile, as an application image is.
        const QPixmap image = Symbols::applicationIcon(iconNameOrPath).pixmap(QSize(devicePx, devicePx));
        // QIcon may return a smaller pixmap than asked for, so the source is whatever rectangle
        // came back and the target is the full tile.
        painter.drawPixmap(bounds, image, QRectF(image.rect()));
        break;
    }
    case Kind::Placeholder:
        drawCentred(QStringLiteral("app.dashed"), style.placeholderSizePx);
        break;
    }
    return tile;
}

} // namespace AppIconTile
