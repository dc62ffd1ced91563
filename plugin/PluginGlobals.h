// Process-wide references of the plug-in shell.
#pragma once

class PIExportController;

// The one controller; the status line is theApp->mSettingsBox()->statusText().
extern PIExportController* theApp;
