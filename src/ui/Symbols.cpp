/*
 * Turns the interface's own symbol names into icons and tinted pixmaps. icon() looks the name up
 * in one table and prefers the desktop theme's icon, falling back to the bundled drawing; tinted()
 * renders that icon in a single colour and caches the result. The theme switch is shared by the
 * whole process and is part of the cache key. applicationIcon() stands apart: it uses neither the
 * table, the switch nor the cache.
 */
#include "Symbols.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>

#include <array>
#include <utility>

namespace Symbols {
namespace {

// Symbol → freedesktop name (the freedesktop icon names' symbolic variants, as Adwaita and Breeze ship
// them).
const std::array<std::pair<const char *, const char *>, 13> kSymbols{{
    {"speaker.wave.2", "audio-volume-medium-symbolic"},
    {"waveform.circle.fill", "audio-volume-high-symbolic"},
    {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
    {"speaker.slash", "audio-volume-muted-symbolic"},
    {"speaker.slash.fill", "audio-volume-muted-symbolic"},
    {"arrow.counterclockwise", "edit-undo-symbolic"},
    {"bell.fill", "preferences-system-notifications-symbolic"},
    {"app.dashed", "application-x-executable-symbolic"},
    {"ellipsis.circle", "view-more-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"lock.shield", "security-high-symbolic"},
    {"rectangle.stack", "view-app-grid-symbolic"},
    // The output picker: the sound card an app plays on, unlike the speaker of the mute button beside it.
    {"output.card", "audio-card-symbolic"},
}};

bool gUseThemeIcons = true;

} // namespace

QStringList allNames()
{
    QStringList names;
    for (const auto &[symbol, themeName] : kSymbols) {
        names << QString::fromLatin1(symbol);
    }
    return names;
}

QString themeIconName(const QString &symbol)
{
    for (const auto &[name, themeName] : kSymbols) {
        if (symbol == QLatin1String(name)) {
            return QString::fromLatin1(themeName);
        }
    }
    return {};
}

QString bundledPath(const QString &symbol)
{
    // Builds the path without checking the table, so an unknown symbol gets a path too.
    return QStringLiteral(":/symbols/%1.svg").arg(symbol);
}

void setUseThemeIcons(bool use)
{
    gUseThemeIcons = use;
}

QIcon icon(const QString &symbol)
{
    const QString themeName = themeIconName(symbol);
    // The theme is asked whether it has the name first, so that a missing icon leads to the
    // bundled drawing and not to an empty icon.
    if (gUseThemeIcons && !themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) {
        return QIcon::fromTheme(themeName);
    }
    return QIcon(bundledPath(symbol));
}

QPixmap tinted(const QString &symbol, int sizePx, const QColor &color, qreal devicePixelRatio)
{
    // Cached: the meter timer repaints rows ten times a second and a symbol rarely changes colour.
    static QHash<QString, QPixmap> cache;
    // Everything that changes the pixels is in the key: "bell.fill" at 16 px in opaque red for
    // ratio 2 with theme icons on gives "bell.fill|16|ffff0000|2|1".
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(symbol)
                            .arg(sizePx)
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio)
                            .arg(gUseThemeIcons ? 1 : 0);
    if (auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    // Real pixels, at least one: 16 at ratio 1.5 gives 24.
    const int devicePx = qMax(1, qRound(sizePx * devicePixelRatio));
    QPixmap shape = icon(symbol).pixmap(QSize(devicePx, devicePx));
    QPixmap result(devicePx, devicePx);
    result.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed and copied below.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon may come back in another size or shape, so it is fitted and centred: 20 x 10 in
        // a 40 px square becomes 40 x 20, moved down by 10.
        const QRect target =
            QRect(QPoint(0, 0), shape.size().scaled(devicePx, devicePx, Qt::KeepAspectRatio));
        painter.drawPixmap(
            target.translated((devicePx - target.width()) / 2, (devicePx - target.height()) / 2), shape);
        // Keep the symbol's shape (alpha), replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    // Set after painting, because the coordinates above count device pixels and a ratio would
    // scale them.
    result.setDevicePixelRatio(devicePixelRatio);
    // Emptied as a whole once it holds more than 512 entries; pixmaps already handed out stay
    // valid, being shared copies.
    if (cache.size() > 512) {
        cache.clear();
    }
    cache.insert(key, result);
    return result;
}

QIcon applicationIcon(const QString &iconNameOrPath)
{
    if (iconNameOrPath.isEmpty()) {
        return {};
    }
    if (QFileInfo(iconNameOrPath).isAbsolute()) {
        if (!QFileInfo::exists(iconNameOrPath)) {
            return {};
        }
        QIcon fromFile(iconNameOrPath);
        // An icon made from an unreadable file is not null by itself. Some formats list no sizes
        // yet still draw, so a trial pixmap decides before the icon is given up.
        return fromFile.availableSizes().isEmpty() && fromFile.pixmap(24, 24).isNull() ? QIcon() : fromFile;
    }
    return QIcon::hasThemeIcon(iconNameOrPath) ? QIcon::fromTheme(iconNameOrPath) : QIcon();
}

} // namespace Symbols
