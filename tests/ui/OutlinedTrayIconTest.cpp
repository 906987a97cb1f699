// The picture handed to a tray host that does not colour named symbolic icons (waybar): unnamed, so the host
// draws it, and readable on the bars it meets, dark and light: at every size a tray asks for, over each
// bar, part of the symbol stands out from the bar by a contrast ratio of at least 4.5 (WCAG's text figure).
#include "TrayHostProgram.h"
#include "TrayIconArt.h"
#include "UiFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

double luminance(QRgb rgb)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor c(rgb);
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most contrasting pixel of the icon drawn over the bar's colour.
double bestContrastOver(const QIcon &icon, int side, QColor bar)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(bar);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon.pixmap(side, side));
    painter.end();
    double best = 1.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            best = std::max(best, contrast(image.pixel(x, y), bar.rgb()));
        }
    }
    return best;
}

} // namespace

TEST(OutlinedTrayIcon, ReadsOnDarkAndLightBarsAndCarriesNoName)
{
    UiFixture::SetUpTestSuite();
    // waybar's default dark bar, the desktop script's dark and light bars, black and white.
    const QColor bars[] = {QColor(0x2b, 0x2b, 0x2b), QColor(0x20, 0x20, 0x20), QColor(0xe8, 0xe8, 0xe8),
                           QColor(Qt::black),        QColor(Qt::white),        QColor(0x4a, 0x60, 0x76)};
    for (const bool audible : {false, true}) {
        const QIcon icon = TrayIconArt::outlinedIcon(audible);
        EXPECT_TRUE(icon.name().isEmpty()) << "a name would make the host load the theme's icon instead";
        for (const int side : {16, 20, 22, 24, 32, 40}) {
            for (const QColor &bar : bars) {
                SCOPED_TRACE(bar.name().toStdString() + " at " + std::to_string(side));
                EXPECT_GE(bestContrastOver(icon, side, bar), 4.5);
            }
        }
    }
}

TEST(OutlinedTrayIcon, OnlyHostsThatDoNotColourSymbolicIconsGetThePicture)
{
    EXPECT_FALSE(TrayHostProgram::recoloursSymbolicIcons(QStringLiteral("waybar")));
    for (const char *program : {"xfce4-panel", "plasmashell", "gnome-shell", "swaybar", ""}) {
        EXPECT_TRUE(TrayHostProgram::recoloursSymbolicIcons(QString::fromLatin1(program))) << program;
    }
}
