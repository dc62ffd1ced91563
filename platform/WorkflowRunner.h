// Runs a user's "workflow": an executable file, run synchronously with no
// input. Its output and status do not matter to the caller.
#pragma once

#include <QString>

class WorkflowRunner {
public:
    static void runWorkflowAtURL(const QString& path);
};
