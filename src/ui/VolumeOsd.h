// The on-screen display of a keyboard shortcut's change: the app's icon and name, the new volume as a bar
// and a percent ("Muted" while muted), and "Not playing" for an app whose stored volume changed. It shows
// for about 1.5 s without ever taking the focus or the pointer (a tool-tip window that accepts no focus),
// and the change is announced to assistive technology. A notice (an action that changed nothing) shows the
// same way with its text alone.
#pragma once

#include "VolumeStep.h"

#include <QString>
#include <QWidget>

#include <chrono>

class AudioMixer;
class QLabel;
class QProgressBar;
class QTimer;

class VolumeOsd : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds shownFor{1500};

    explicit VolumeOsd(AudioMixer &mixer, QWidget *parent = nullptr);

    void showChange(const VolumeChange &change);
    void showNotice(const QString &text);

    // What it shows in words, as it is announced ("Cadence Music, 55 percent").
    [[nodiscard]] QString spokenText() const { return m_spoken; }
    [[nodiscard]] QString percentText() const;

private:
    void present();
    void place();
    void announce();

    AudioMixer &m_mixer;
    QLabel *m_icon;
    QLabel *m_name;
    QProgressBar *m_bar;
    QLabel *m_percent;
    QLabel *m_note;
    QTimer *m_hideTimer;
    QString m_spoken;
};
