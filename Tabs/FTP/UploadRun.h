// One upload of a selection to the user's server, as a widget-free engine:
// it owns the transfer program, its pipes and a private temporary folder,
// reads the program's output, and reports each photo's progress and
// outcome. FtpUploadRun and SftpUploadRun say what to run and how to read
// it.
#pragma once

#include "UploadJob.h"
#include "UploadResult.h"

#include "platform/StallWatchdog.h"

#include <QObject>
#include <memory>

class ChildProcess;
class Pipe;
class PhotoCopyPipeline;
class PrivateFolder;
class QSocketNotifier;

class UploadRun : public QObject {
    Q_OBJECT
public:
    explicit UploadRun(UploadJob job, QObject* parent = nullptr);
    ~UploadRun() override;

    // Starts the transfer and returns; finished() follows, also when the
    // run cannot start at all.
    void start();
    // Ends the transfer program; finished() then reports Stopped.
    void stop();
    bool isRunning() const { return running_; }

    const UploadJob& job() const { return job_; }
    const UploadResult& result() const { return result_; }
    // The running transfer program, for a host that must end it itself.
    ChildProcess* child() const { return child_.get(); }

    // 60 s, or LUMORA_STALL_SECONDS for tests.
    static int defaultStallSeconds();

signals:
    void fileStarted(int index, const QString& path);
    // The upload waits while the photo's copy is made.
    void preparing(int index, const QString& path);
    void progress(int index, double filePercent);
    void photoFinished(int index, bool sent);
    void finished(const UploadResult& result);

protected:
    struct Launch {
        QString program;
        QStringList arguments;
        QStringList environment;  // "NAME=value" over ours
        QByteArray input;         // written to its standard input, then closed
        bool detached = false;    // no terminal, a session of its own
    };
    // Checks the job and builds the launch; false with *error when the run
    // must not start. Files may go into folder(). A launch without a
    // program is a run that works in this process: it ends by calling
    // concludeInProcess().
    virtual bool prepare(Launch* launch, QString* error) = 0;
    // Output of the program as it arrives (standard output and error).
    virtual void output(const QByteArray& bytes, bool isError) = 0;
    // The program ended: fill result() from what it said and its status.
    virtual void concluded(int status, bool bySignal) = 0;

    // The server field as a message may show it: whatever comes before an
    // "@" ("user:password@host", as in an address) is left out.
    static QString shownServer(const QString& server);

    const PrivateFolder& folder() const { return *folder_; }
    // The copies of the photos whose options apply, made ahead in folder();
    // null when every photo goes as it is.
    PhotoCopyPipeline* copies() const { return copies_.get(); }
    // A photo's copy is made, or failed (main thread).
    virtual void copyReady(int index) { (void)index; }
    UploadResult& mutableResult() { return result_; }
    bool stopRequested() const { return stopRequested_; }
    // Ends the program at once and waits for it (for destructors).
    void endChild();
    // A run without a program has ended: concluded() fills the result.
    void concludeInProcess();
    // Stop was asked for; a run ends its own work (a run without a program
    // all of it, one with a program whatever it started besides).
    virtual void stopping() {}
    // Marks a photo done and tells observers.
    void markPhoto(int index, UploadResult::PhotoState state, const QString& error = QString());

private:
    bool startCopies();
    void readPipes();
    void childExited();
    void conclude(int status, bool bySignal);
    void finish();

    UploadJob job_;
    UploadResult result_;
    std::unique_ptr<PrivateFolder> folder_;
    std::unique_ptr<PhotoCopyPipeline> copies_;  // after folder_: it goes first
    std::unique_ptr<Pipe> in_, out_, err_;
    std::unique_ptr<ChildProcess> child_;
    std::unique_ptr<QSocketNotifier> outNotifier_, errNotifier_, exitNotifier_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool hung_ = false;
    StallWatchdog silence_;  // the program's output
    bool finished_ = false;
};
