#include "Logging.h"

#include "BuildConfig.h"

Q_LOGGING_CATEGORY(lcAudioMixer, BRISVEL_APP_ID ".AudioMixer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProcessTap, BRISVEL_APP_ID ".ProcessTap", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLaunchAtLogin, BRISVEL_APP_ID ".launch-at-login", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPipeWire, BRISVEL_APP_ID ".PipeWire", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDefaults, BRISVEL_APP_ID ".UserDefaults", QtInfoMsg)
