/*
 * Keeps an editable row for each shortcut and mirrors the rows into the mixer. An edit in a row
 * runs store(), which writes the whole list back; a change from elsewhere runs reload(), which
 * rebuilds the rows. The m_storing flag separates the two, so the window does not rebuild itself
 * in answer to its own write. Notes are worked out afresh from the rows and the grabber after each
 * store, reload or report of problems.
 */
#include "KeyboardShortcutsView.h"

#include "AudioMixer.h"
#include "KeyRecorderButton.h"
#include "KeyboardShortcuts.h"
#include "ShortcutGrabber.h"
#include "ShortcutRow.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

KeyboardShortcutsView::KeyboardShortcutsView(AudioMixer &mixer, KeyboardShortcuts *shortcuts, QWidget *parent)
    : QWidget(parent), m_mixer(mixer), m_shortcuts(shortcuts), m_header(new QLabel(this)),
      m_add(new QPushButton(tr("Add Shortcut"), this))
{
    setObjectName(QStringLiteral("keyboardShortcutsView"));
    setWindowTitle(tr("Keyboard Shortcuts"));
    resize(620, 360);

    auto *close = new QAction(tr("Close"), this);
    // Escape still cancels a recording without closing the window, because a recording
    // KeyRecorderButton claims the key before this shortcut can act.
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    m_header->setWordWrap(true);
    auto *list = new QWidget;
    m_rowLayout = new QVBoxLayout(list);
    // The stretch stays the last item and pushes the rows to the top; appendRow() inserts in front
    // of it.
    m_rowLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    scroll->setAccessibleName(tr("Shortcuts"));
    m_add->setAccessibleName(tr("Add Shortcut"));

    auto *column = new QVBoxLayout(this);
    column->addWidget(m_header);
    column->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, [this] { addRow(QString()); });
    connect(&m_mixer, &AudioMixer::shortcutsChanged, this, [this] {
        if (!m_storing) {
            reload(); // changed elsewhere: an app forgotten, a binding moved to its desktop id
        }
    });
    if (m_shortcuts != nullptr) {
        connect(m_shortcuts, &KeyboardShortcuts::grabberChanged, this, [this] {
            updateHeader();
            if (m_shortcuts->grabber() != nullptr) {
                // grabberChanged can arrive again with the same grabber; the unique connection
                // keeps updateNotes() from running several times per report.
                connect(m_shortcuts->grabber(), &ShortcutGrabber::problemsChanged, this,
                        &KeyboardShortcutsView::updateNotes, Qt::UniqueConnection);
            }
            updateNotes();
        });
        if (m_shortcuts->grabber() != nullptr) {
            connect(m_shortcuts->grabber(), &ShortcutGrabber::problemsChanged, this,
                    &KeyboardShortcutsView::updateNotes);
        }
    }
    reload();
    updateHeader();
}

QString KeyboardShortcutsView::headerText() const
{
    return m_header->text();
}

void KeyboardShortcutsView::updateHeader()
{
    // No shortcuts object and no grabber look the same to the user, so both lead to the first
    // text.
    const ShortcutGrabber *grabber = m_shortcuts != nullptr ? m_shortcuts->grabber() : nullptr;
    if (grabber == nullptr) {
        m_header->setText(tr("This desktop lets no app take keys of its own. Bind keys in the desktop's "
                             "keyboard settings to commands such as \u201cbrisvel ctl up focused\u201d."));
    } else if (grabber->desktopOwnsKeys()) {
        m_header->setText(tr("Your desktop owns the final keys: it may ask you to confirm the keys recorded "
                             "here or to choose others."));
    } else {
        m_header->setText(tr("Press a row's keys button, then the keys. Shortcuts work in every app."));
    }
}

void KeyboardShortcutsView::reload()
{
    // Rows are deleted later because the reload may have been set off from within a signal of one
    // of them.
    for (ShortcutRow *row : std::as_const(m_rows)) {
        row->deleteLater();
    }
    m_rows.clear();
    // Only stored bindings come back, so a row still without keys disappears on a reload.
    for (const ShortcutBinding &binding : m_mixer.shortcuts()) {
        appendRow(binding);
    }
    renumber();
    updateNotes();
}

std::vector<std::pair<QString, QString>> KeyboardShortcutsView::appChoices() const
{
    // Every app listed so far, and those in the panel now (an app at its full volume has no stored name).
    QMap<QString, QString> names = m_mixer.knownAppNames();
    for (const AppVolumeEntry &entry : m_mixer.entries()) {
        // insert() overwrites, so the name an app has in the panel now replaces the stored one
        // under the same key.
        names.insert(entry.id, entry.name);
    }
    std::vector<std::pair<QString, QString>> apps;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        apps.emplace_back(it.key(), it.value());
    }
    // The map yields apps by key, and the stable sort keeps that order among apps whose names
    // compare equal.
    std::stable_sort(apps.begin(), apps.end(), [this](const auto &a, const auto &b) {
        return m_mixer.compareNames(a.second, b.second) < 0;
    });
    return apps;
}

ShortcutRow *KeyboardShortcutsView::appendRow(const ShortcutBinding &binding)
{
    auto *row = new ShortcutRow(binding, appChoices());
    connect(row, &ShortcutRow::changed, this, &KeyboardShortcutsView::store);
    // The row leaves m_rows before store(), or its binding would be written back. It is deleted
    // later because its own signal is still being delivered. The focus moves to the add button,
    // since the control that had it is going away.
    connect(row, &ShortcutRow::removeRequested, this, [this, row] {
        m_rows.removeOne(row);
        row->deleteLater();
        store();
        renumber();
        m_add->setFocus(Qt::OtherFocusReason);
    });
    // count() - 1 is the place of the closing stretch, so the new row lands after the existing
    // rows. The layout also gives the row its parent.
    m_rowLayout->insertWidget(m_rowLayout->count() - 1, row);
    row->show(); // at once: a layout shows it only after the events, and hidden it takes no focus
    m_rows.push_back(row);
    return row;
}

ShortcutRow *KeyboardShortcutsView::addRow(const QString &appKey)
{
    ShortcutBinding binding;
    binding.appKey = appKey;
    // The new row has no keys yet, so nothing is stored here; its first change signal triggers
    // that.
    ShortcutRow *row = appendRow(binding);
    renumber();
    // An app chosen already: the keys are what is left to give.
    (appKey.isEmpty() ? static_cast<QWidget *>(row->appChoice()) : row->recorder())
        ->setFocus(Qt::TabFocusReason);
    return row;
}

void KeyboardShortcutsView::renumber()
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        m_rows.at(i)->setNumber(static_cast<int>(i + 1));
    }
}

void KeyboardShortcutsView::store()
{
    ShortcutBindings bindings;
    for (const ShortcutRow *row : std::as_const(m_rows)) {
        // A row without keys is left out, which makes positions in the stored list differ from
        // positions in the window; updateNotes() allows for this.
        if (!row->binding().keys.isEmpty()) {
            bindings.push_back(row->binding());
        }
    }
    // The mixer may announce the new list while setShortcuts() runs. Without the flag the answer
    // would be reload(), replacing the row being edited and dropping those without keys.
    m_storing = true;
    m_mixer.setShortcuts(bindings);
    m_storing = false;
    updateNotes();
}

QStringList KeyboardShortcutsView::conflicts(const ShortcutBindings &bindings)
{
    QStringList texts(bindings.size(), QString());
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        // Only earlier rows are compared, and the search stops at the first match. If rows 1, 2
        // and 3 share the same keys, row 1 gets no text and both others name shortcut 1.
        for (qsizetype j = 0; j < i; ++j) {
            if (!bindings.at(i).keys.isEmpty() && bindings.at(i).keys == bindings.at(j).keys) {
                texts[i] = tr("%1 is already the keys of shortcut %2; only that one works.")
                               .arg(QKeySequence::fromString(bindings.at(i).keys, QKeySequence::PortableText)
                                        .toString(QKeySequence::NativeText))
                               .arg(j + 1);
                break;
            }
        }
    }
    return texts;
}

void KeyboardShortcutsView::updateNotes()
{
    // Rows without keys are included here, unlike in store(), so that the conflict texts line up
    // with m_rows and name the numbers shown in the window.
    ShortcutBindings all;
    for (const ShortcutRow *row : std::as_const(m_rows)) {
        all.push_back(row->binding());
    }
    const QStringList ownConflicts = conflicts(all);
    const ShortcutGrabber *grabber = m_shortcuts != nullptr ? m_shortcuts->grabber() : nullptr;
    int stored = 0; // the grabber counts only the rows with keys, as they were stored
    // Two indexes run side by side: i for the window's rows and stored for the grabber's list.
    // With keys in rows 1 and 3 only, row 3 has i = 2 but stored = 1.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        ShortcutRow *row = m_rows.at(i);
        if (row->binding().keys.isEmpty()) {
            row->setNote(QString(), QString());
            continue;
        }
        QString problem = ownConflicts.at(i);
        QString assigned;
        if (grabber != nullptr) {
            // A conflict within the window takes precedence over the grabber's report, but the
            // assigned keys are still fetched.
            if (problem.isEmpty()) {
                problem = grabber->problem(stored);
            }
            assigned = grabber->assignedKeys(stored);
        }
        row->setNote(problem, assigned);
        // Counted for conflicting rows as well, since store() writes them too; skipping one would
        // shift the later rows onto the wrong grabber entries.
        ++stored;
    }
}
