// One application in the mixer panel: icon, name, status line (with the output it plays to when that is not
// the default output), percent, level meter, and the control line with mute, volume slider, reset and the
// output picker. The row is kept for as long as its entry is listed and is updated in
// place from each new entry, so a meter tick never recreates the slider under the user's pointer.
#pragma once

#include "AppVolumeEntry.h"

#include <QWidget>

class AudioMixer;
class ElidedLabel;
class LevelMeter;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class StatusDot;
class VolumeSlider;

class AppVolumeRow : public QWidget {
    Q_OBJECT
public:
    // The slider's integer range; volume = value / kSliderMaximum.
    static constexpr int kSliderMaximum = 1000;

    AppVolumeRow(AudioMixer &mixer, AppVolumeEntry entry, QWidget *parent = nullptr);

    // Shows a new state of the same application (same id).
    void setEntry(const AppVolumeEntry &entry);
    [[nodiscard]] const AppVolumeEntry &entry() const { return m_entry; }

    // Derived values, as the row shows them.
    static bool isMuted(float volume);
    static bool isAtFullVolume(float volume);
    // The nearest integer to volume × 100 in 32-bit float, halves away from zero; 0 for a non-finite volume.
    static int percent(float volume);
    // "Muted" for a muted app, whether it plays or not; else whether it makes sound.
    static QString statusText(bool isAudible, bool isMuted = false);
    // The slider's value as assistive technologies speak it: "80 percent".
    static QString volumeText(int percent);
    // The output picker's first choice.
    static QString defaultOutputText();

signals:
    // "Add shortcut…" in the row's menu.
    void addShortcutRequested(const QString &appKey);

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildLayout();
    void applyEntry();
    void setToolTipIfChanged(QWidget *widget, const QString &text);
    // Status line and meter only.
    void applyActivity();
    // Reads the application's level from the mixer (at the meter's rate) and shows what moved.
    void applyLevel();
    // Sets a tool button's symbol in a tint; draws it only when the symbol, tint or scale changed.
    void setSymbol(QToolButton *button, const QString &symbol, const QColor &tint, bool keepWhenDisabled);
    void applyIcon();
    void applyColours();
    // The output line and the picker's name.
    void applyOutput();
    // The "lowered" mark while a call lowers the application (its slider keeps showing the volume), and the
    // "limited" mark while the limiter holds a boosted application down.
    void applyLowered();
    // Which of the status line's labels takes the room left over.
    void placeLowered();
    // Fills the picker's menu with "Default output" and every output device, the current choice checked.
    void fillOutputMenu();
    void onSliderMoved(int value);

    AudioMixer &m_mixer;
    AppVolumeEntry m_entry;
    bool m_updatingSlider = false;

    QLabel *m_icon = nullptr;
    ElidedLabel *m_name = nullptr;
    StatusDot *m_statusDot = nullptr;
    QLabel *m_status = nullptr;
    ElidedLabel *m_outputName = nullptr;
    QLabel *m_lowered = nullptr;
    QLabel *m_limited = nullptr;
    QHBoxLayout *m_statusLine = nullptr;
    QLabel *m_percent = nullptr;
    LevelMeter *m_meter = nullptr;
    QToolButton *m_mute = nullptr;
    VolumeSlider *m_slider = nullptr;
    QToolButton *m_reset = nullptr;
    QToolButton *m_output = nullptr;
    QMenu *m_outputMenu = nullptr;
};
