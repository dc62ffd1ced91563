// The Facebook tab: shows the login, the pages the user manages and the
// album name, and runs each export as a FacebookExportRun, showing its
// progress and keeping each photo's outcome in the export journal.
#pragma once

#include "FacebookExportJob.h"
#include "FacebookExportResult.h"
#include "platform/ExportJournal.h"
#include "platform/FacebookSettings.h"
#include "plugin/CorvaneTab.h"

#include <QStringList>
#include <memory>

class CorvFacebook;
class FacebookExportRun;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PhotoOptionsForm;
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

    // The status line's words before a photo is sent again: for Facebook's
    // rate limit (no reason), or after a passing failure (its reason).
    void photoWaiting(const QString& fileName, int milliseconds, const QString& reason = QString());

    // For hosts without a window. Typed: page (its place in the page list,
    // -1 keeps the one chosen), album (empty keeps the one shown),
    // retryFailed (the next export sends only the photos that failed in the
    // last export to the page, into that export's album). As text: "page",
    // "album" and "retry-failed". Getting ready logs in with the cached
    // token only and waits for the page.
    DestinationSettings settings() const override;
    bool applySettings(const DestinationSettings& settings, QString* error) override;
    QStringList settingNames() const override;
    bool applySetting(const QString& name, const QString& value, QString* error) override;
    bool prepareExport(QString* error) override;
    bool exportsLater() const override { return true; }
    void stopExport() override;

    // An export can start: logged in, with a page open.
    bool ready() const;
    // The open page's id; empty while none is.
    QString pageId() const;

    CorvFacebook* service = nullptr;

signals:
    // On the main thread when an export ends, however it ended: the photos
    // posted and the posts that failed.
    void uploadEnded(int sent, int failed);
    // On the main thread when the login chain or an export stops short;
    // the text is what the status line shows.
    void failed(const QString& why);

private:
    // The status line, and the words an export that ends well reports.
    void showStatus(const QString& text);
    void showPages();
    void showPage();
    // Waits (the event loop turning) until the page directory settles;
    // false with *why when Stop, a failure or the time limit came first.
    bool waitForPage(QString* why);
    // Where the journal files this page's photos: the album's id as the
    // folder; with none, the page itself, which keeps its last album.
    ExportJournal::Destination journalPlace(const QString& albumID) const;

    void albumReady(const QString& albumId, const QString& link, const QString& linkProblem);
    void photoStarted(int index, const QString& path);
    void photoProgress(int index, double percent);
    void photoFinished(int index, bool sent, const QString& error);
    void runFinished(const FacebookExportResult& result);
    // Tells whoever waits how the export ended; photos never tried carry
    // the reason it ended.
    void reportEnd(ExportOutcome::Result result, const QString& message);
    // Lets a run go that no longer reports (Stop while its album was made).
    void release(FacebookExportRun* run);

    QComboBox* pageNames_ = nullptr;
    QPushButton* pageLink_ = nullptr;
    QLabel* pageStatus_ = nullptr;
    QLabel* loginStatus_ = nullptr;
    QLineEdit* albumName_ = nullptr;
    QLineEdit* albumLink_ = nullptr;
    PhotoOptionsForm* photoOptions_ = nullptr;  // the settings' photo options

    FacebookSettings settings_;  // album: see albumName_; photo: see photoOptions_
    QString lastStatus_;

    // The export under way.
    struct Export {
        QStringList paths;
        QStringList names;  // as the journal files them
        QList<ExportJournal::LocalPhoto> locals;
        QString pageId, userId;
        ExportJournal::Destination place;
        bool retry = false;  // only what failed, into the last album
        QList<ExportOutcome::Photo> results;
        int sent = 0, failed = 0;
        QString firstFailure;
    };
    Export export_;
    FacebookExportRun* run_ = nullptr;  // child while it runs
    std::unique_ptr<ExportJournal> journal_;
};
