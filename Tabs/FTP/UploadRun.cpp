#include "UploadRun.h"

#include "platform/ChildProcess.h"
#include "platform/PhotoCopyPipeline.h"
#include "platform/Pipe.h"
#include "platform/PrivateFolder.h"
#include "platform/QueuedCall.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

UploadRun::UploadRun(UploadJob job, QObject* parent) : QObject(parent), job_(std::move(job))
{
    result_.photos.resize(job_.photos.size());
}

UploadRun::~UploadRun()
{
    // A window closed or a host quitting mid-export: the program ends and
    // the temporary files go with the folder.
    endChild();
    copies_.reset();
    exitNotifier_.reset();
}

int UploadRun::defaultStallSeconds()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("LUMORA_STALL_SECONDS", &ok);
    return ok && s > 0 ? s : 60;
}

QString UploadRun::shownServer(const QString& server)
{
    const qsizetype at = server.lastIndexOf('@');
    return at < 0 ? server : QString("…") + server.mid(at);
}

void UploadRun::start()
{
    running_ = true;
    folder_ = std::make_unique<PrivateFolder>("lumora-upload-");
    Launch launch;
    QString error;
    int unreadable = -1;
    for (int i = 0; i < job_.photos.size() && unreadable < 0; ++i) {
        const QFileInfo photo(job_.photos[i].path);
        if (!photo.isFile() || !photo.isReadable())
            unreadable = i;
    }
    if (unreadable >= 0) {
        // Found before anything is sent: nothing goes up, the photo is named.
        result_.firstMissing = unreadable;
        error = tr("the photo could not be read");
    } else if (!folder_->isValid()) {
        error = tr("could not make a private temporary folder: %1").arg(folder_->error());
    } else if (!startCopies() || !prepare(&launch, &error)) {
        if (error.isEmpty())
            error = tr("the upload could not start");
    } else if (launch.program.isEmpty()) {
        return;  // it works in this process and concludes by itself
    } else {
        in_ = std::make_unique<Pipe>();
        out_ = std::make_unique<Pipe>();
        err_ = std::make_unique<Pipe>();
        child_ = std::make_unique<ChildProcess>();
        child_->setLaunchPath(launch.program);
        child_->setArguments(launch.arguments);
        child_->setEnvironmentOverrides(launch.environment);
        child_->setDetachedFromTerminal(launch.detached);
        child_->setStandardInput(in_.get());
        child_->setStandardOutput(out_.get());
        child_->setStandardError(err_.get());
        if (!in_->isValid() || !out_->isValid() || !err_->isValid()) {
            error = tr("could not make a pipe");
        } else if (child_->launch(&error)) {
            const bool written = in_->write(launch.input);
            in_->closeWriteEnd();
            outNotifier_ = std::make_unique<QSocketNotifier>(out_->readFd(), QSocketNotifier::Read);
            errNotifier_ = std::make_unique<QSocketNotifier>(err_->readFd(), QSocketNotifier::Read);
            connect(outNotifier_.get(), &QSocketNotifier::activated, this, &UploadRun::readPipes);
            connect(errNotifier_.get(), &QSocketNotifier::activated, this, &UploadRun::readPipes);
            if (child_->exitDescriptor() >= 0) {
                exitNotifier_ = std::make_unique<QSocketNotifier>(child_->exitDescriptor(), QSocketNotifier::Read);
                connect(exitNotifier_.get(), &QSocketNotifier::activated, this, &UploadRun::childExited);
            } else {
                auto* poll = new QTimer(this);
                connect(poll, &QTimer::timeout, this, [this, poll] {
                    if (!child_->isRunning()) {
                        poll->stop();
                        childExited();
                    }
                });
                poll->start(50);
            }
            if (!written)
                child_->terminate();  // it gets no instructions: it must not run on its own
            // Whatever the program waits for, it says something at least
            // every stall period (a meter, a timeout of its own); silence
            // far beyond that means it hangs, and it is ended.
            silence_.setLimit(std::chrono::seconds(qint64(job_.stallSeconds) * 2 + 30));
            silence_.feed();
            auto* silence = new QTimer(this);
            connect(silence, &QTimer::timeout, this, [this] {
                if (running_ && !finished_ && silence_.expired()) {
                    hung_ = true;
                    child_->kill();
                }
            });
            silence->start(1000);
            return;
        }
    }
    // Stop may come while a run still prepares (a server being checked).
    result_.outcome = stopRequested_ ? UploadResult::Outcome::Stopped : UploadResult::Outcome::Failed;
    result_.reason = error;
    if (result_.firstMissing < 0 && !job_.photos.isEmpty())
        result_.firstMissing = 0;
    // finished() always comes after start() has returned.
    QTimer::singleShot(0, this, &UploadRun::finish);
}

bool UploadRun::startCopies()
{
    QList<PhotoCopyPipeline::Item> items;
    bool any = false;
    for (const UploadJob::Photo& p : job_.photos) {
        PhotoCopyPipeline::Item item;
        item.path = p.path;
        item.options = p.copy;
        if (p.writeKeywords)
            item.keywords = p.keywords;
        any = any || p.copy.applies();
        items << item;
    }
    if (!any)
        return true;
    // Made while the connection is set up and while earlier photos go.
    copies_ = std::make_unique<PhotoCopyPipeline>(items, folder_->path(), std::max(1, job_.parallel));
    copies_->setReadyCallback([this](int index) { QueuedCall::post(this, [this, index] { copyReady(index); }); });
    copies_->start();
    return true;  // a copy that cannot be made fails its own photo, not the run
}

void UploadRun::endChild()
{
    if (child_ && running_) {
        child_->terminateWithChildren();
        // expect has been seen to hang on its own locks when told to end.
        if (!child_->waitUntilExit(3000))
            child_->kill();
        child_->waitUntilExit();
    }
}

void UploadRun::stop()
{
    stopRequested_ = true;
    if (copies_)
        copies_->stop();
    if (running_)
        stopping();
    if (child_ && running_) {
        child_->terminateWithChildren();
        // A program that does not end when asked is made to.
        QTimer::singleShot(3000, this, [this] {
            if (child_ && running_)
                child_->kill();
        });
    }
}

void UploadRun::readPipes()
{
    silence_.feed();
    if (out_) {
        const QByteArray bytes = out_->readAvailableData();
        if (!bytes.isEmpty())
            output(bytes, false);
    }
    if (err_) {
        const QByteArray bytes = err_->readAvailableData();
        if (!bytes.isEmpty())
            output(bytes, true);
    }
}

void UploadRun::childExited()
{
    if (!running_ || finished_)
        return;
    exitNotifier_.reset();
    child_->waitUntilExit();
    // The program is gone; what it wrote last is still in the pipes.
    readPipes();
    outNotifier_.reset();
    errNotifier_.reset();
    conclude(child_->terminationStatus(), child_->terminatedBySignal());
}

void UploadRun::concludeInProcess()
{
    if (!running_ || finished_)
        return;
    conclude(0, false);
}

void UploadRun::conclude(int status, bool bySignal)
{
    concluded(status, bySignal);
    if (hung_ && result_.outcome != UploadResult::Outcome::Succeeded)
        result_.reason = tr("the upload program stopped responding");
    if (stopRequested_ && result_.outcome != UploadResult::Outcome::Succeeded)
        result_.outcome = UploadResult::Outcome::Stopped;
    if (result_.outcome != UploadResult::Outcome::Succeeded && result_.firstMissing < 0)
        for (int i = 0; i < result_.photos.size() && result_.firstMissing < 0; ++i)
            if (result_.photos[i].state != UploadResult::PhotoState::Sent)
                result_.firstMissing = i;
    finish();
}

void UploadRun::markPhoto(int index, UploadResult::PhotoState state, const QString& error)
{
    if (index < 0 || index >= result_.photos.size())
        return;
    result_.photos[index].state = state;
    result_.photos[index].error = error;
    emit photoFinished(index, UploadResult::arrived(state));
}

void UploadRun::finish()
{
    if (finished_)
        return;
    finished_ = true;
    running_ = false;
    copies_.reset();
    folder_.reset();  // keyword copies and scripts go now, whatever happened
    emit finished(result_);
}
