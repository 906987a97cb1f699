// The 24 × 24 icon at the start of a row, in three cases tested in order: System Sounds (a bell on a tinted
// rounded tile), an application image (stretched to the tile), or a dashed placeholder. The mixer panel and
// the Manage Apps window draw the same three cases with slightly different proportions.
#pragma once

#include <QPalette>
#include <QPixmap>
#include <QString>

namespace AppIconTile {

inline constexpr int kSize = 24;

struct Style {
    qreal cornerRadius;    // of the System Sounds tile
    qreal tileOpacity;     // of the secondary colour filling that tile
    int bellSizePx;        // the bell symbol
    int placeholderSizePx; // the "app.dashed" symbol
};

inline constexpr Style kPanelStyle{6.0, 0.16, 12, 14};
inline constexpr Style kManageAppsStyle{5.0, 0.18, 12, 15};

enum class Kind { SystemSounds, Image, Placeholder };

// Which case applies: System Sounds wins over an image; an icon that cannot be loaded is a placeholder.
Kind kindFor(bool isSystemSounds, const QString &iconNameOrPath);

// The tile at sizePx logical pixels (kSize at the 96-dpi reference); the style's sizes grow with it.
QPixmap render(bool isSystemSounds, const QString &iconNameOrPath, const Style &style,
               const QPalette &palette, qreal devicePixelRatio, int sizePx = kSize);

} // namespace AppIconTile
