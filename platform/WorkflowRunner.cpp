/*
 * Launches an executable file with no terminal and with its output discarded, then waits for it to
 * exit. An empty or non-executable path, or a failed launch, returns at once.
 */
#include "WorkflowRunner.h"

#include "ChildProcess.h"
#include "EventLoop.h"
#include "MainThread.h"

#include <QFileInfo>

void WorkflowRunner::runWorkflowAtURL(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return;
    ChildProcess child;
    child.setLaunchPath(path);
    child.setDetachedFromTerminal(true);
    child.setDiscardUnpipedOutput(true);
    if (!child.launch())
        return;
    // Synchronous for the caller, but the window keeps painting meanwhile.
    if (MainThread::isMainThread())
        EventLoop::waitForChild(child);
    else
        child.waitUntilExit();
}
