// The settings view a plug-in hands to the host: it may claim key presses.
#pragma once

class QKeyEvent;

class ExportPluginBoxProtocol {
public:
    virtual ~ExportPluginBoxProtocol() = default;
    virtual bool performKeyEquivalent(QKeyEvent* event) = 0;
};
