// The interface's symbols. Each has a name of its own ("speaker.wave.2.fill", …), a freedesktop icon name
// that the desktop's icon theme may provide, and a fallback drawn for this project and bundled in the
// resources, so a system without an icon theme still shows every symbol. Symbols are monochrome: they are
// drawn tinted with the colour the caller asks for, which keeps them legible on light and dark themes.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace Symbols {

// Every symbol the interface uses.
QStringList allNames();

// The freedesktop icon name tried first for a symbol; empty for an unknown symbol.
QString themeIconName(const QString &symbol);

// The resource path of the bundled fallback, e.g. ":/symbols/bell.fill.svg".
QString bundledPath(const QString &symbol);

// Whether themed icons are looked up at all (on by default). Screenshots and tests turn it off to show the
// bundled drawings regardless of the machine's theme.
void setUseThemeIcons(bool use);

// The symbol as an icon: the theme's when it has one, else the bundled drawing.
QIcon icon(const QString &symbol);

// The symbol drawn at sizePx logical pixels (square) in one colour, for a device pixel ratio.
QPixmap tinted(const QString &symbol, int sizePx, const QColor &color, qreal devicePixelRatio = 1.0);

// An application's icon from an entry: an absolute file path or an icon-theme name; null when neither
// gives an image.
QIcon applicationIcon(const QString &iconNameOrPath);

} // namespace Symbols
