/*
 * Makes each button checkable and gives assistive technologies an interface for it. The first
 * button constructed registers the factory with Qt, which calls it when an interface is wanted for
 * an object. The interface keeps no state: it reads the button at each query, and its action goes
 * through a normal click, so the button's signals fire as they do for the mouse.
 */
#include "ToggleButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class ToggleButtonAccessible : public QAccessibleWidget {
public:
    explicit ToggleButtonAccessible(ToggleButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        // Down counts as pressed too, so a button held but not yet toggled already reports it.
        state.pressed = button()->isChecked() || button()->isDown();
        return state;
    }

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            return button()->toolTip();
        }
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList{toggleAction()} : QStringList();
    }

    void doAction(const QString &actionName) override
    {
        // The press action is accepted although actionNames() does not list it; click() does
        // nothing on a disabled button.
        if (actionName == toggleAction() || actionName == pressAction()) {
            button()->click();
        }
    }

    [[nodiscard]] QStringList keyBindingsForAction(const QString & /*actionName*/) const override
    {
        return {};
    }

private:
    [[nodiscard]] ToggleButton *button() const { return qobject_cast<ToggleButton *>(widget()); }
};

QAccessibleInterface *toggleButtonFactory(const QString &className, QObject *object)
{
    auto *button = qobject_cast<ToggleButton *>(object);
    return className == QLatin1String("ToggleButton") && button != nullptr
               ? new ToggleButtonAccessible(button)
               : nullptr;
}

} // namespace

ToggleButton::ToggleButton(QWidget *parent) : QToolButton(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(toggleButtonFactory);
        return true;
    }();
    (void)installed;
    setCheckable(true);
}
