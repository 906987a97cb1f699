/*
 * Fills one row of controls from a binding and reads the controls back into it on each edit. The
 * constructor sets every control before connecting its signals, so building the row neither
 * overwrites the binding nor announces a change. After that, an edit to the app, action, step or
 * keys runs read(), which rebuilds m_binding and then emits changed(). The note and the accessible
 * names are set from outside through setNote() and setNumber(), and neither touches the binding.
 */
#include "ShortcutRow.h"

#include "KeyRecorderButton.h"
#include "KeyboardShortcuts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <array>

namespace {

// The order offered in the action box. Each item carries the enum value as its data, so reordering
// this list does not change what a row stores.
constexpr std::array<ShortcutAction, 3> kActions{ShortcutAction::volumeUp, ShortcutAction::volumeDown,
                                                 ShortcutAction::toggleMute};

} // namespace

ShortcutRow::ShortcutRow(const ShortcutBinding &binding, const std::vector<std::pair<QString, QString>> &apps,
                         QWidget *parent)
    : QWidget(parent), m_binding(binding), m_app(new QComboBox(this)), m_action(new QComboBox(this)),
      m_step(new QSpinBox(this)), m_keys(new KeyRecorderButton(this)),
      m_remove(new QPushButton(tr("Remove"), this)), m_note(new QLabel(this))
{
    m_app->addItem(tr("App in front"), QString());
    for (const auto &[key, name] : apps) {
        m_app->addItem(name, key);
    }
    // Without this entry the row would show "App in front" for an unlisted app, and the next edit
    // would store that in place of its key.
    if (!binding.appKey.isEmpty() && m_app->findData(binding.appKey) < 0) {
        m_app->addItem(binding.appKey, binding.appKey); // an app that was never listed by name
    }
    // findData gives -1 when nothing matches; the maximum turns that into 0, the "App in front"
    // entry.
    m_app->setCurrentIndex(std::max(0, m_app->findData(binding.appKey)));
    for (const ShortcutAction action : kActions) {
        m_action->addItem(KeyboardShortcuts::actionText(action), static_cast<int>(action));
    }
    m_action->setCurrentIndex(m_action->findData(static_cast<int>(binding.action)));
    // The range comes before the value because the spin box clamps: a step of 0 is shown as 1,
    // while m_binding keeps 0 until the next read().
    m_step->setRange(1, ShortcutBinding::largestStepPercent);
    m_step->setSuffix(QStringLiteral(" %"));
    m_step->setValue(binding.stepPercent);
    m_step->setEnabled(binding.action != ShortcutAction::toggleMute);
    m_keys->setKeys(QKeySequence::fromString(binding.keys, QKeySequence::PortableText));
    m_note->setWordWrap(true);
    m_note->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    auto *line = new QHBoxLayout;
    line->addWidget(m_app, 3);
    line->addWidget(m_action, 2);
    line->addWidget(m_step, 1);
    line->addWidget(m_keys, 2);
    line->addWidget(m_remove);
    column->addLayout(line);
    column->addWidget(m_note);

    connect(m_app, &QComboBox::currentIndexChanged, this, &ShortcutRow::read);
    connect(m_action, &QComboBox::currentIndexChanged, this, &ShortcutRow::read);
    connect(m_step, &QSpinBox::valueChanged, this, &ShortcutRow::read);
    connect(m_keys, &KeyRecorderButton::recorded, this, &ShortcutRow::read);
    connect(m_remove, &QPushButton::clicked, this, &ShortcutRow::removeRequested);
    setNumber(1);
}

// Takes every field whichever control changed, and emits last, so that a receiver of changed()
// already finds the new values in binding(). Muting disables the step but its number is still
// stored, and is there again when the action goes back to a volume change.
void ShortcutRow::read()
{
    m_binding.appKey = m_app->currentData().toString();
    m_binding.action = static_cast<ShortcutAction>(m_action->currentData().toInt());
    m_binding.stepPercent = m_step->value();
    m_binding.keys = m_keys->keys().toString(QKeySequence::PortableText);
    m_step->setEnabled(m_binding.action != ShortcutAction::toggleMute);
    emit changed();
}

// The number is not kept, so the names go stale when rows are inserted or removed until this is
// called again.
void ShortcutRow::setNumber(int number)
{
    m_app->setAccessibleName(tr("App of shortcut %1").arg(number));
    m_action->setAccessibleName(tr("Action of shortcut %1").arg(number));
    m_step->setAccessibleName(tr("Step of shortcut %1").arg(number));
    m_keys->setAccessibleName(tr("Keys of shortcut %1").arg(number));
    m_remove->setAccessibleName(tr("Remove shortcut %1").arg(number));
    m_note->setAccessibleName(tr("Note on shortcut %1").arg(number));
}

void ShortcutRow::setNote(const QString &problem, const QString &assignedKeys)
{
    if (!problem.isEmpty()) {
        m_note->setText(problem);
    } else if (!assignedKeys.isEmpty()) {
        m_note->setText(tr("The desktop gave it: %1").arg(assignedKeys));
    } else {
        m_note->clear();
    }
    // The label takes part in the layout only while it has text, so a row without a note stays one
    // line high.
    m_note->setVisible(!m_note->text().isEmpty());
}

QString ShortcutRow::note() const
{
    return m_note->text();
}
