// One output device as the mixer lists it: the stable node name that choices are stored under, the
// description it is shown by, and whether it is the default output. A value type.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

struct AudioOutput {
    // The hardware's object ID of the device (never reused in a run).
    std::uint32_t objectID = 0;
    // The device's UID: PipeWire's node.name, stable across restarts of the device and of the session.
    QString uid;
    // What the user sees: the device's description.
    QString name;
    bool isDefault = false;

    friend bool operator==(const AudioOutput &, const AudioOutput &) = default;
};

Q_DECLARE_METATYPE(AudioOutput)
