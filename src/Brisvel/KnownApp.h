// One row of the Manage Apps list: an application the mixer has listed at some time and not forgotten.
#pragma once

#include <QMetaType>
#include <QString>

struct KnownApp {
    // The group key.
    QString id;
    // The recorded display name.
    QString name;
    // Icon-theme name or absolute path, empty when none is found (always for System Sounds).
    QString icon;
    // Whether the user has hidden it from the panel.
    bool isHidden = false;

    friend bool operator==(const KnownApp &, const KnownApp &) = default;
};

Q_DECLARE_METATYPE(KnownApp)
