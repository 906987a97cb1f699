// A headless sway of the test's own: its own runtime directory (mode 0700), one output of the given size
// and scale, and a bar (swaybar, without a tray) at the top or the bottom, whose exclusive zone a layer
// surface stays out of. Screenshots with grim, keys with wtype's virtual keyboard, clicks with a virtual
// pointer that lives as long as the compositor (brisvel-virtual-pointer). Stopped with the test.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class HeadlessSway {
public:
    struct Options {
        QSize resolution{1280, 800};
        int scale = 1;
        bool barAtTop = true;
        // Without: no clicks (and no need of brisvel-virtual-pointer, grim or wtype).
        bool withPointerAndTools = true;
        // sway refuses to run as root: run by root, start it as nobody instead of failing.
        bool asNobodyUnderRoot = false;
    };

    explicit HeadlessSway(const Options &options);
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway &) = delete;
    HeadlessSway &operator=(const HeadlessSway &) = delete;
    HeadlessSway(HeadlessSway &&) = delete;
    HeadlessSway &operator=(HeadlessSway &&) = delete;

    // Empty when sway came up; else why not (with sway's log).
    [[nodiscard]] const QString &failure() const { return m_failure; }
    // The environment a client of this compositor runs in.
    [[nodiscard]] QProcessEnvironment clientEnvironment() const;
    // The output's colour where nothing is drawn.
    static constexpr QRgb kBackground = 0xff4a6076;

    // The whole output in physical pixels; a null image when grim failed.
    [[nodiscard]] QImage screenshot() const;
    // Runs swaymsg with the arguments; true when it succeeded.
    bool swaymsg(const QStringList &arguments) const;
    // Presses and releases a key on a virtual keyboard (wtype -k).
    bool pressKey(const QString &key) const;
    // A click of the left button at a place in logical coordinates.
    bool clickAt(int x, int y);

private:
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const;
    // Whether the virtual pointer's next line is word.
    bool pointerSays(const char *word);

    QTemporaryDir m_runtime;
    QProcess m_sway;
    QProcess m_pointer;
    QSize m_layout;
    QString m_display;
    QString m_socket;
    QString m_failure;
};
