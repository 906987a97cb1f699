// The desktop entries of a set of "applications" folders, indexed for the app registry's questions: by
// desktop id (exact, then case-insensitive), by StartupWMClass and by the program Exec or TryExec names.
// Built in one go and never changed afterwards, so that it is made on a thread of the registry's own and
// read on any thread once handed over.
#pragma once

#include "DesktopEntry.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class DesktopIndex {
public:
    struct Application {
        QString desktopId;
        DesktopEntry entry;
        // entry.isVisibleApplication() when the index was made: its TryExec is looked up in PATH once, not
        // at every question.
        bool isVisible = false;
    };

    // Reads every *.desktop file below the folders; an id found in an earlier folder takes precedence.
    [[nodiscard]] static std::shared_ptr<const DesktopIndex> build(const QStringList &folders,
                                                                   const QStringList &languages);

    // The application with this desktop id, else the first whose StartupWMClass (case-insensitive), else
    // whose Exec or TryExec program is one of programNames; -1 when none.
    [[nodiscard]] int match(const QString &appId, const QStringList &programNames) const;
    [[nodiscard]] const Application &application(int index) const { return m_applications.at(index); }

private:
    void add(const QString &folder, const QStringList &languages);
    void indexPrograms();

    std::vector<Application> m_applications;
    QHash<QString, int> m_byId;
    QHash<QString, int> m_byIdLower;
    QHash<QString, int> m_byWMClass;    // lower-case StartupWMClass
    QHash<QString, int> m_byExecutable; // program base name of Exec and TryExec
};
