// Process-wide references of the plug-in shell.
#pragma once

class PIExportController;

// The one controller; the status line is theApp->mSettingsBox()->statusText().
// A process-wide global, not an accessor: every tab reaches it this way.
extern PIExportController* theApp;
