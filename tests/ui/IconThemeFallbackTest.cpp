// The icon theme where Qt has none of the desktop's: the XSETTINGS name, the GTK settings' name, the common
// themes, in that order, each only if installed; and the XSETTINGS block read safely whatever its bytes.
#include "IconThemeFallback.h"
#include "Symbols.h"
#include "UiFixture.h"
#include "XSettings.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// An XSETTINGS block as a settings manager writes it, in either byte order.
class SettingsBlock {
public:
    explicit SettingsBlock(bool bigEndian) : m_bigEndian(bigEndian) {}

    // The three setters work alike: header, then a value laid out by type, then the count, and
    // they return the block for chaining.
    SettingsBlock &integer(const QByteArray &name, std::uint32_t value)
    {
        header(0, name);
        card(value, 4);
        ++m_count;
        return *this;
    }
    SettingsBlock &string(const QByteArray &name, const QByteArray &value)
    {
        header(1, name);
        // The length leaves out the padding, so a reader has to round it up to find the next
        // setting.
        card(static_cast<std::uint32_t>(value.size()), 4);
        padded(value);
        ++m_count;
        return *this;
    }
    SettingsBlock &colour(const QByteArray &name)
    {
        header(2, name);
        m_body.append(8, '\x7f');
        ++m_count;
        return *this;
    }
    [[nodiscard]] QByteArray bytes() const
    {
        QByteArray out;
        out.append(static_cast<char>(m_bigEndian ? 1 : 0));
        out.append(3, '\0');
        // A second block is scratch space, so that the header's numbers also go through card() in
        // the right byte order. Order byte, three zeros, serial and count make 12 bytes: the count
        // sits at offset 8 and the first setting at offset 12, which the tests below patch.
        SettingsBlock head(m_bigEndian);
        head.card(7, 4);
        head.card(m_count, 4);
        return out + head.m_body + m_body;
    }

private:
    void card(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            // Big-endian writes the highest byte first: 17 in two bytes is 00 11 in hex, and 11 00
            // in little-endian.
            const int shift = 8 * (m_bigEndian ? width - 1 - i : i);
            m_body.append(static_cast<char>((value >> shift) & 0xFFU));
        }
    }
    void padded(const QByteArray &text)
    {
        m_body.append(text);
        // A text of 17 bytes gets 3 zeros. The outer remainder turns the 4 that a text of 20 bytes
        // would get into 0.
        m_body.append((4 - text.size() % 4) % 4, '\0');
    }
    // Type, an unused byte and the 2-byte name length fill four bytes, so what follows stays
    // aligned. With a name of 17 bytes the header takes 4 + 20 + 4 = 28.
    void header(std::uint8_t type, const QByteArray &name)
    {
        m_body.append(static_cast<char>(type));
        m_body.append('\0');
        card(static_cast<std::uint32_t>(name.size()), 2);
        padded(name);
        card(3, 4); // last change
    }

    bool m_bigEndian;
    QByteArray m_body;
    std::uint32_t m_count = 0;
};

TEST(XSettingsRules, TheIconThemeNameIsFoundInEitherByteOrderAmongOtherSettings)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        // The wanted name comes last, so the reader reaches it only by stepping over an integer, a
        // colour and a string by their right sizes.
        const QByteArray block = SettingsBlock(bigEndian)
                                     .integer("Net/DoubleClickTime", 400)
                                     .colour("Gtk/Colour")
                                     .string("Net/ThemeName", "Greybird")
                                     .string("Net/IconThemeName", "elementary-xfce-dark")
                                     .bytes();
        EXPECT_EQ(XSettings::stringSetting(block, "Net/IconThemeName"),
                  QStringLiteral("elementary-xfce-dark"));
        EXPECT_EQ(XSettings::stringSetting(block, "Net/ThemeName"), QStringLiteral("Greybird"));
        EXPECT_EQ(XSettings::stringSetting(block, "Net/CursorThemeName"), QString());
        EXPECT_EQ(XSettings::stringSetting(block, "Net/DoubleClickTime"), QString()) << "not a string";
        // Cut anywhere, the block yields nothing it does not hold whole, and nothing breaks.
        for (qsizetype length = 0; length < block.size(); ++length) {
            // The value is 20 bytes long and has no padding, so even the longest cut loses its
            // last letter. A shortened name would fail here.
            const QString found = XSettings::stringSetting(block.left(length), "Net/IconThemeName");
            EXPECT_TRUE(found.isEmpty() || found == QStringLiteral("elementary-xfce-dark")) << length;
        }
    }
}

TEST(XSettingsRules, BlocksThatAreNotSettingsYieldNothing)
{
    QByteArray badOrder = SettingsBlock(false).string("Net/IconThemeName", "Adwaita").bytes();
    badOrder[0] = 7;
    QByteArray hugeCount = SettingsBlock(false).string("Net/IconThemeName", "Adwaita").bytes();
    // The count's four bytes, lowest first, become ff ff ff 7f: 2147483647 settings announced, one
    // present.
    hugeCount[8] = '\xff';
    hugeCount[9] = '\xff';
    hugeCount[10] = '\xff';
    hugeCount[11] = '\x7f';
    QByteArray hugeString = SettingsBlock(false).string("Net/IconThemeName", "Adwaita").bytes();
    // Adwaita takes 7 bytes and 1 of padding, with the length field in the 4 before them, hence 12
    // from the end. The length becomes 7f0000ff in hex, far past the end of the block.
    hugeString[hugeString.size() - 12] = '\xff'; // the string's length field
    hugeString[hugeString.size() - 9] = '\x7f';
    QByteArray unknownType = SettingsBlock(false).string("Net/IconThemeName", "Adwaita").bytes();
    unknownType[12] = 9;
    const QByteArray cases[] = {QByteArray(), QByteArray(3, '\0'), badOrder,
                                hugeString,   unknownType,         QByteArray(64, '\xff')};
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(XSettings::stringSetting(bytes, "Net/IconThemeName"), QString());
    }
    // A count larger than the block: the settings that are there are still read.
    EXPECT_EQ(XSettings::stringSetting(hugeCount, "Net/IconThemeName"), QStringLiteral("Adwaita"));
}

TEST(IconThemeFallbackRules, TheDesktopsNamesComeFirstThenTheCommonThemesEachOnlyIfInstalled)
{
    struct Case {
        const char *what;
        QString qtTheme;
        QStringList desktopNames;
        QStringList installed;
        QString chosen;
    };
    // An empty name and hicolor both count as Qt having no theme. In the first case breeze-dark is
    // kept although the installed list lacks it. In the fourth, breeze wins although gnome stands
    // before it in that list, so the order is that of the common themes. In the fifth, the names
    // count as installed and are still refused.
    const Case cases[] = {
        {"Qt has the desktop's theme",
         QStringLiteral("breeze-dark"),
         {QStringLiteral("Adwaita")},
         {QStringLiteral("Adwaita")},
         QStringLiteral("breeze-dark")},
        {"hicolor only: the XSETTINGS name",
         QStringLiteral("hicolor"),
         {QStringLiteral("elementary-xfce"), QStringLiteral("Papirus")},
         {QStringLiteral("Papirus"), QStringLiteral("elementary-xfce")},
         QStringLiteral("elementary-xfce")},
        {"the XSETTINGS name is not installed: the GTK settings' name",
         QString(),
         {QStringLiteral("Gone"), QStringLiteral("Papirus")},
         {QStringLiteral("Papirus")},
         QStringLiteral("Papirus")},
        {"nothing named: the first common theme installed",
         QString(),
         {QString(), QString()},
         {QStringLiteral("gnome"), QStringLiteral("breeze")},
         QStringLiteral("breeze")},
        {"a name that is a path is not followed",
         QString(),
         {QStringLiteral("../../etc"), QStringLiteral("..")},
         {QStringLiteral("../../etc"), QStringLiteral("..")},
         QString()},
        {"nothing installed", QString(), {QStringLiteral("Adwaita")}, {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            IconThemeFallback::choose(c.qtTheme, c.desktopNames,
                                      [&](const QString &theme) { return c.installed.contains(theme); }),
            c.chosen);
    }
}

// Adds nothing to UiFixture; the rules above need no fixture, while this test works on real icons.
class IconThemeFallbackTest : public UiFixture {};

// The GTK settings name a theme that holds an app's icon; Qt has none of its own: the icon is found.
TEST_F(IconThemeFallbackTest, AnAppIconFromTheDesktopsGtkThemeIsFoundWhereQtHasNoTheme)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString icons = root.filePath(QStringLiteral("icons"));
    const QString theme = icons + QStringLiteral("/Meadow");
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/48x48/apps")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // The Directories entry and its section have to match the folder made above, or the icon in it
    // would not be looked up.
    index.write("[Icon Theme]\nName=Meadow\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(theme + QStringLiteral("/48x48/apps/org.example.Meadow.png")));
    const QString config = root.filePath(QStringLiteral("config"));
    for (const char *gtk : {"gtk-3.0", "gtk-4.0"}) {
        ASSERT_TRUE(QDir().mkpath(config + QLatin1Char('/') + QLatin1String(gtk)));
    }
    QFile gtk3(config + QStringLiteral("/gtk-3.0/settings.ini"));
    ASSERT_TRUE(gtk3.open(QIODevice::WriteOnly));
    gtk3.write("[Settings]\ngtk-theme-name=Adwaita\ngtk-icon-theme-name=Meadow\n");
    gtk3.close();
    QFile gtk4(config + QStringLiteral("/gtk-4.0/settings.ini"));
    ASSERT_TRUE(gtk4.open(QIODevice::WriteOnly));
    gtk4.write("[Settings]\ngtk-font-name=Cantarell 11\n"); // names no icon theme: gtk-3.0's counts
    gtk4.close();
    // The first folder does not exist, so the search has to go on to the next one.
    EXPECT_EQ(IconThemeFallback::gtkSettingsTheme({root.filePath(QStringLiteral("none")), config}),
              QStringLiteral("Meadow"));

    // Search paths, theme name and environment belong to the whole process, so they are put back
    // at the end. Between here and there only EXPECT is used, because a failing ASSERT would leave
    // the test before the clean-up.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeBefore = QIcon::themeName();
    QIcon::setThemeSearchPaths({icons});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // Shows that the icon cannot be found beforehand, so finding it later is the work of apply().
    EXPECT_TRUE(Symbols::applicationIcon(QStringLiteral("org.example.Meadow")).isNull()) << "a placeholder";
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    EXPECT_EQ(IconThemeFallback::apply(), QStringLiteral("Meadow"));
    EXPECT_FALSE(Symbols::applicationIcon(QStringLiteral("org.example.Meadow")).isNull());
    qunsetenv("XDG_CONFIG_HOME");
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeBefore);
}

} // namespace
