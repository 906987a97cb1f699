// Collects the names of properties announced through org.freedesktop.DBus.Properties.PropertiesChanged.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

class PropertiesWatcher : public QObject {
    Q_OBJECT
public:
    QStringList changed;
    QString interfaceName;

public slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        // Keeps only the latest signal's interface, while the names in changed pile up over
        // signals, repeats included, until the test clears them.
        interfaceName = interface;
        changed << properties.keys();
    }
};
