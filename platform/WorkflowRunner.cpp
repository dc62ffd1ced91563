#include "WorkflowRunner.h"

#include "ChildProcess.h"

#include <QFileInfo>

void WorkflowRunner::runWorkflowAtURL(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return;
    ChildProcess child;
    child.setLaunchPath(path);
    child.setDetachedFromTerminal(true);
    child.setDiscardUnpipedOutput(true);
    if (child.launch())
        child.waitUntilExit();
}
