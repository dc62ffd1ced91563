// Process-wide state of the running transfer, shared by the progress panel
// and the tabs that start transfer programs.
#pragma once

#include <QStringList>
#include <cstdint>

class ChildProcess;

// The running transfer program, or null.
extern ChildProcess* theTask;
// The number of items of the current export.
extern int32_t totalItems;
