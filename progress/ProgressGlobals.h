// Process-wide state of the running transfer, shared by the progress panel
// and the tabs that start transfer programs.
#pragma once

#include <QStringList>
#include <cstdint>

class ChildProcess;

// The running transfer program, or null. A process-wide global because
// the controller ends it when the host shows the pane again, without
// knowing which tab started it.
extern ChildProcess* theTask;
// The number of items of the current export, as the panel last counted.
extern int32_t totalItems;
