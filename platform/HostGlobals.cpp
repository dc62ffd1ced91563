/*
 * Holds the host's export manager; stays null until something assigns it.
 */
#include "ExportImageProtocol.h"

ExportImageProtocol* _exportManager = nullptr;
