#include "ProgressGlobals.h"

ChildProcess* theTask = nullptr;
Pipe* thePipe = nullptr;
QStringList pathList;
int pathEnum = -1;
int32_t totalItems = 0;
