// A borderless symbol button that stays pressed while its setting is on (a row's mute). Assistive
// technologies get a toggle: a checkable button with one name, checked and pressed while on, whose action
// toggles it, so a reader says "pressed" instead of hearing the name flip between "Mute" and "Unmute".
#pragma once

#include <QToolButton>

class ToggleButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToggleButton(QWidget *parent = nullptr);
};
