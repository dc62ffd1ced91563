/*
 * Defines the transfer globals: no running program and zero items until set.
 */
#include "ProgressGlobals.h"

ChildProcess* theTask = nullptr;
int32_t totalItems = 0;
