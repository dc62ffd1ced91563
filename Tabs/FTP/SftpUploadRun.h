// SFTP upload of a whole selection in one sftp session. sftp reads its
// commands from a named pipe that the run writes one step at a time, and
// what sftp answers decides the next step: one listing of the folder says
// which photos are there already; each photo goes up under its temporary
// name, its size on the server is checked, and only then is it renamed to
// its own name. expect only answers the password prompt, which it reads
// from a pipe. No name or password ever becomes part of a script; names
// reach sftp only inside its double quotes.
#pragma once

#include "SftpListing.h"
#include "SftpTranscript.h"
#include "UploadRun.h"

#include "platform/FifoWriter.h"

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
    // For sftp's commands that take patterns (ls): braces kept literal too.
    static QByteArray globQuoted(const QByteArray& bytes);
    // The folder as every remote path starts: "./", "./a/b/" or "/a/".
    static QByteArray remoteFolder(const QString& folder);
    // The first commands: meter on, the folder made. Empty with *error when
    // the folder cannot be carried.
    static QByteArray folderCommands(const QString& folder, QString* error);
    // A photo's commands, whatever the run decides for it; false with
    // *error when its names cannot be carried.
    static bool fitsCommands(const UploadJob& job, int photo, QString* error);
    static bool isValidHost(const QString& host);

protected:
    bool prepare(Launch* launch, QString* error) override;
    void output(const QByteArray& bytes, bool isError) override;
    void concluded(int status, bool bySignal) override;
    void copyReady(int index) override;

private:
    // What a mark written after some commands stands for: once sftp echoes
    // it, their answers are all in.
    struct Step {
        enum Kind { Listing, Check, Rename } kind;
        int photo = -1;
    };
    QString loginFailure(int status) const;
    void watchStall();
    // Writes commands ending with a mark for this step.
    void send(const QByteArray& commands, Step step);
    void stepDone(const Step& step);
    void planPhotos(const SftpListing& listing);
    void sendNextPhoto();
    // With nothing written and nothing to wait for, sftp's commands end.
    void closeIfDone();
    void photoChecked(int photo);
    void failPhoto(int photo, const QString& reason, qint64 partialBytes = -1);
    QByteArray remote(int photo, bool temporary) const;

    SftpTranscript transcript_;
    QElapsedTimer stalledSince_;
    bool stalledOut_ = false;  // ended by us: the meter said "stalled" too long
    FifoWriter commands_;
    QByteArray mark_;  // "# <random> ": no name on the server can know it
    int marksSent_ = 0;
    QList<Step> steps_;         // written, not yet echoed
    QList<QByteArray> answer_;  // sftp's lines since the last mark
    bool folderEntered_ = false;
    bool allWritten_ = false;
    QList<bool> toSend_;
    QList<bool> resume_;
    QList<qint64> localSize_;
    int next_ = 0;        // the next photo to look at for sending
    int inFlight_ = -1;   // the photo whose bytes sftp sends now
    int waitingFor_ = -1; // the photo whose copy is still being made
    bool pipeFailed_ = false;
};
