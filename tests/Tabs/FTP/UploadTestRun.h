// Small helpers the FTPS and key tests share: random photo bytes, files,
// and an upload engine run to its end.
#pragma once

#include "Tabs/FTP/UploadRun.h"

#include <QByteArray>
#include <QString>

namespace UploadTestRun {

QByteArray randomBytes(qsizetype size);
// The file's bytes, or "<missing>".
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);
// Bytes of a photo on its way to this path on the server: under its own
// name, or under its temporary name beside it.
qint64 arrivingSize(const QString& path);
// Starts the engine and returns its result once it has finished, or after
// limitMs (a default result then).
UploadResult runToEnd(UploadRun& engine, int limitMs = 120000);

}  // namespace UploadTestRun
