// SFTP upload of a whole selection over one SSH login. The run's own
// program (expect driving sftp) logs in, holds the connection as its
// master, makes the folder, lists it once, and then checks and renames each
// photo; one to four more sftp sessions share that connection and only send
// bytes, one photo after another, each command written before the one ahead
// of it is done. Every session reads its commands from a named pipe that
// the run writes step by step, and marks written after a step's commands
// say when their answers are all in. A photo goes up under its temporary
// name, its size on the server is checked, and only then is it renamed to
// its own name. No name or password ever becomes part of a script; names
// reach sftp only inside its double quotes.
#pragma once

#include "SftpListing.h"
#include "SftpTranscript.h"
#include "UploadRun.h"

#include "platform/FifoWriter.h"
#include "platform/StallWatchdog.h"

#include <QElapsedTimer>
#include <memory>
#include <vector>

class ChildProcess;
class Pipe;
class QSocketNotifier;

class SftpUploadRun : public UploadRun {
    Q_OBJECT
public:
    explicit SftpUploadRun(UploadJob job, QObject* parent = nullptr);
    ~SftpUploadRun() override;

    // sftp reads batch lines into a 2048-byte buffer; longer ones would be
    // cut in two commands.
    static constexpr int kMaxLine = 2000;

    // A name in sftp's double quotes: glob characters stay literal there.
    static QByteArray quoted(const QByteArray& bytes);
    // For sftp's commands that take patterns (ls): braces kept literal too.
    static QByteArray globQuoted(const QByteArray& bytes);
    // The folder as every remote path starts: "./", "./a/b/" or "/a/".
    static QByteArray remoteFolder(const QString& folder);
    // The first commands: the folder made. Empty with *error when the
    // folder cannot be carried.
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
    void stopping() override;

private:
    // What a mark written after some commands stands for: once sftp echoes
    // it, their answers are all in.
    struct Step {
        enum Kind { Listing, Put, Check, Rename } kind;
        int photo = -1;
    };
    // One sftp session and the commands written to it. The first is the
    // run's own program; the others are started here.
    struct Session {
        bool sends = false;  // puts photos; otherwise checks and renames them
        FifoWriter commands;
        SftpTranscript transcript;
        QByteArray mark;  // "# <random> ": no name on the server can know it
        int marksSent = 0;
        QList<Step> steps;         // written, not yet echoed
        QList<QByteArray> answer;  // sftp's lines since the last mark
        StallWatchdog stalled;  // how long its meter has said "stalled"
        bool failed = false;  // could not be written to, or ended too soon
        // A sending session's program and pipes.
        std::unique_ptr<Pipe> in, out, err;
        std::unique_ptr<ChildProcess> child;
        std::unique_ptr<QSocketNotifier> outNotifier, errNotifier, exitNotifier;
        bool ended = false;
        bool quitting = false;  // told to end
    };

    // Why the login failed; *passing: another try may get in.
    QString loginFailure(int status, bool* passing) const;
    QStringList sftpOptions(bool master) const;
    void watch();
    // Writes commands ending with a mark for this step.
    void send(Session& s, const QByteArray& commands, Step step);
    void read(Session& s, const QByteArray& bytes);
    void stepDone(Session& s, const Step& step);
    void planPhotos(const SftpListing& listing);
    void startSessionsOnce();
    bool startSessions(QString* error);
    bool startSession(Session* s, int number, QString* error);
    Session* checker();
    void readSender(Session& s);
    void senderEnded(Session& s);
    void endSenders();
    void feed(Session& s);
    void finishWhenDone();
    void photoChecked(Session& s, int photo);
    void failPhoto(int photo, const QString& reason, qint64 partialBytes = -1);
    QByteArray remote(int photo, bool temporary) const;
    QByteArray putCommand(int photo) const;
    int senderCount() const;

    Session control_;
    std::vector<std::unique_ptr<Session>> senders_;
    QString script_, controlPath_, links_;
    QStringList master_;  // the control session's sftp options
    bool stalledOut_ = false;  // ended by us: the meter said "stalled" too long
    bool sessionsStarted_ = false;
    int sending_ = 1;  // sending sessions
    bool folderEntered_ = false;
    bool allWritten_ = false;
    bool pipeFailed_ = false;
    QString senderFailure_;  // why a sending session ended before its work did
    bool senderPassing_ = false;  // ... and whether a new session may do better
    QList<bool> toSend_;
    QList<bool> resume_;
    QList<qint64> localSize_;  // of the file sent: the photo or its copy
    QStringList copyFile_;     // a photo's made copy, once the pipeline has it
    int waitingFor_ = -1;      // the photo whose copy is still being made
    QList<QList<QByteArray>> putAnswer_;  // what sftp said to each photo's put
    int next_ = 0;      // the next photo to look at for sending
    int current_ = -1;  // the photo whose bar the panel shows
    QElapsedTimer idle_;  // since the control session last had work
};
