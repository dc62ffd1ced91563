// SFTP upload of a whole selection in one sftp session. sftp works through
// a batch file, so it stops at the first command that fails and its exit
// status says whether every photo arrived; expect only answers the
// password prompt, which it reads from a pipe. No name or password ever
// becomes part of a command or a script.
#pragma once

#include "SftpTranscript.h"
#include "UploadRun.h"

#include <QElapsedTimer>

class SftpUploadRun : public UploadRun {
    Q_OBJECT
public:
    using UploadRun::UploadRun;

    // sftp reads batch lines into a 2048-byte buffer; longer ones would be
    // cut in two commands.
    static constexpr int kMaxLine = 2000;

    // A name in sftp's double quotes: glob characters stay literal there.
    static QByteArray quoted(const QByteArray& bytes);
    // The batch file for the job, or empty with *error (and *photo, the
    // photo at fault, or -1) when a name cannot be carried.
    static QByteArray batch(const UploadJob& job, QString* error, int* photo);
    static bool isValidHost(const QString& host);

protected:
    bool prepare(Launch* launch, QString* error) override;
    void output(const QByteArray& bytes, bool isError) override;
    void concluded(int status, bool bySignal) override;

private:
    QString loginFailure(int status) const;
    void watchStall();

    SftpTranscript transcript_;
    QElapsedTimer stalledSince_;
    bool stalledOut_ = false;  // ended by us: the meter said "stalled" too long
};
