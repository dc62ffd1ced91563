// Process-wide state of the running transfer, shared by the progress panel
// and the tabs that start transfer programs.
#pragma once

#include <QStringList>
#include <cstdint>

class ChildProcess;
class Pipe;

// The running transfer program, or null.
extern ChildProcess* theTask;
// The pipe that carries the running transfer's progress output.
extern Pipe* thePipe;
// The local paths of an SFTP upload, in upload order, and the position of
// the next path to announce (the enumerator over pathList).
extern QStringList pathList;
extern int pathEnum;
// The number of items of the current export.
extern int32_t totalItems;
