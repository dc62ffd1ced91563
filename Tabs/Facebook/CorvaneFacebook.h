// The Facebook tab: login state, the pages the user manages, the album name,
// and the upload thread that posts the export's photos one after another.
#pragma once

#include "GraphReply.h"
#include "platform/ExportJournal.h"
#include "plugin/CorvaneTab.h"

#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>

class CorvFacebook;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

class CorvaneFacebook : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvaneFacebook(QWidget* parent = nullptr);
    ~CorvaneFacebook() override;

    void awakeFromNib() override;
    void tabWillAppear() override;
    void exportAction() override;

    void loginAction(QObject* sender);
    void logout(QObject* sender);
    void checkLogin();
    void fbpageSelect(QComboBox* sender);
    void fbpageOpen(QObject* sender);
    void uploadPhoto(QObject* sender) { Q_UNUSED(sender); exportAction(); }
    void uploadPhotos();
    void doUpload();
    void doAphoto();
    void nextPhoto();
    void allPhotosUploaded() {}

    // Called on the upload thread after each post of the named photo, and
    // before each wait to send it again: for Facebook's rate limit (no
    // reason), or after a passing failure (its reason).
    void photoPosted(const QString& fileName, const GraphReply::PhotoPost& outcome);
    void photoWaiting(const QString& fileName, int milliseconds, const QString& reason = QString());
    // Called on the upload thread when Stop ended the upload.
    void uploadStopped() { stopped_ = true; }
    // Main thread: the export ends before any photo was sent.
    void exportStoppedShort(const QString& why);

    // For hosts without a window: "page" (its place in the list, from 0),
    // "album" and "retry-failed" (the next export sends only the photos
    // that failed in the last export to the page, into that export's
    // album); getting ready logs in with the cached token only and waits
    // for the page list.
    QStringList settingNames() const override;
    bool applySetting(const QString& name, const QString& value, QString* error) override;
    bool prepareExport(QString* error) override;
    bool exportsLater() const override { return true; }
    void stopExport() override;

    // What the running upload works on, fixed when it starts so that a page
    // chosen meanwhile cannot tear it. Read on the upload thread.
    QVariantMap uploadPageInfo() const { return upload_.page; }
    QString uploadPageToken() const { return upload_.pageToken; }
    QString uploadAlbumID() const { return upload_.albumID; }

    CorvFacebook* fb = nullptr;
    QComboBox* fbpageNames = nullptr;
    QPushButton* fbpageLink = nullptr;
    QLabel* fbpageStatus = nullptr;
    QLabel* fbloginStatus = nullptr;
    QLineEdit* albumName = nullptr;
    QLineEdit* fbAlbumLink = nullptr;
    QString fbpageID;

signals:
    // On the main thread when an export ends, however it ended: the photos
    // posted and the posts that failed.
    void uploadEnded(int sent, int failed);
    // On the main thread when the login chain or an export stops short;
    // the text is what the status line shows.
    void failed(const QString& why);

private:
    void uploadThreadFinished(QThread* thread);
    // Ends an export on the main thread: the overall bar goes back to the
    // range other exports expect, keeping how far it got.
    void endUpload(int sent, int failed);
    // Tells whoever waits how the export ended.
    void reportEnd(int sent, int failed, ExportOutcome::Result result, const QString& message);
    QStringList exportPaths() const;
    // Where the journal files this page's photos: the album's id as the
    // folder; with none, the page itself, which keeps its last album.
    ExportJournal::Destination journalPlace(const QString& albumID) const;
    // The photo's outcome into the journal, on the main thread.
    void keep(int index, ExportJournal::State state, const QString& reason);

    struct Upload {
        QVariantMap page;
        QString pageToken;
        QString albumID;
        QStringList paths;
        QStringList captions;
        QStringList names;  // as the journal files them
        QList<ExportJournal::LocalPhoto> locals;
        ExportJournal::Destination place;
        bool retry = false;  // only what failed, into the last album
        QList<ExportOutcome::Photo> results;  // upload thread while it runs
    };
    Upload upload_;            // written before the thread starts
    double vc = 0;             // photos finished; upload thread only
    bool nextDue_ = false;     // upload thread only
    std::atomic<int> failed_{0};
    std::atomic<int> sent_{0};
    std::atomic<bool> loginExpired_{false};
    std::atomic<bool> stopped_{false};
    int pageIndex_ = 0;  // the "page" setting
    QString firstFailure_;  // upload thread while it runs, then main thread
    QPointer<QThread> thread_;
    bool albumRequested_ = false;  // an export's album is being made
    bool albumStopped_ = false;    // ended by the host's Stop meanwhile
    bool retryFailedOnly_ = false;  // the "retry-failed" setting, for the next export
    bool retrying_ = false;         // the export being started is a retry
    QList<int> retryIndices_;       // of the selection, for that retry
    std::unique_ptr<ExportJournal> journal_;  // main thread, while an upload runs
};
