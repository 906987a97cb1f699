// Runs one program to completion: its arguments go to it as a list (no shell ever parses them), standard
// output and standard error go to the null device, standard input is inherited.
#pragma once

#include <QString>
#include <QStringList>

// Starts program (an absolute path, not looked up in PATH) with exactly these arguments and waits, without a
// time limit, until it exits. Returns its exit status; a program killed by a signal returns 128 + the signal
// number. Throws SystemError when the program cannot be started.
int runProcess(const QString &program, const QStringList &arguments);
