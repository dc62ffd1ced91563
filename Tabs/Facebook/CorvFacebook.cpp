#include "CorvFacebook.h"

#include "CorvaneFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebook.h"
#include "VoWebViewController.h"
#include "GraphReply.h"
#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/SecretStore.h"
#include "plugin/PIExportController.h"
#include "plugin/PluginGlobals.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <utility>

CorvFacebook::CorvFacebook(QObject* parent) : QObject(parent)
{
    setObjectName("fb");
    fb2 = new VoFacebook(this);
    fb2->setObjectName("fb2");
    fb2->webViewController = new VoWebViewController(this);
}

void CorvFacebook::awakeFromNib()
{
    fb2->initWithApplicationID(VoFacebook::applicationID(), this);
    uid_ = 0;
    facebookPages.clear();
}

const QStringList& CorvFacebook::permissions()
{
    // What posting to a page takes today; a token cached for other
    // permissions is not used, so the user logs in once more.
    static const QStringList names{"pages_show_list", "pages_read_engagement", "pages_manage_posts"};
    return names;
}

void CorvFacebook::login()
{
    facebookPages.clear();
    fb2->getAccessTokenForPermissions(permissions(), true);
}

void CorvFacebook::loginExpired()
{
    fb2->invalidateCachedToken();
    const QString text = QString::fromLatin1(kLoginExpired);
    setStatus(text);
    if (uf) {
        uf->checkLogin();
        emit uf->failed(text);
    }
}

void CorvFacebook::requestFailed(const QString& text)
{
    setStatus(text);
    if (uf)
        emit uf->failed(text);
}

void CorvFacebook::logout()
{
    fb2->invalidateCachedToken();
}

bool CorvFacebook::loggedIn() const
{
    return fb2->_authToken().has_value();
}

QString CorvFacebook::sendRequest(const QString& path, const QVariantMap& params)
{
    fb2->sendRequest(path, params, true);
    return QStringLiteral("sendRequest");
}

QString CorvFacebook::getPageToken()
{
    fb2->sendRequest(QStringLiteral("/me/accounts"));
    return QString("");
}

void CorvFacebook::setStatus(const QString& text)
{
    // The upload thread writes here too; widgets belong to the main thread,
    // and the upload thread never waits for it.
    auto show = [text] {
        if (!theApp || !theApp->mSettingsBox())
            return;
        QLineEdit* line = theApp->mSettingsBox()->statusText();
        line->setText(text);
        line->repaint();
    };
    if (MainThread::isMainThread())
        show();
    else
        MainThread::perform(show, false);
}

void CorvFacebook::createAlbumID(const QString& albumName, const QString& pageID)
{
    fbAlbumID.clear();
    reopening_ = false;
    albumName_ = albumName;
    QVariantMap params{{"name", albumName}, {"message", QString("")}};
    if (pageID.isEmpty())
        return;
    fb2->sendRequest(QStringLiteral("/%1/albums").arg(pageID), params, true);
}

void CorvFacebook::reopenAlbum(const QString& albumID)
{
    fbAlbumID = albumID;
    reopening_ = true;
    fb2->sendRequest(QStringLiteral("/%1").arg(fbAlbumID), QVariantMap{{"fields", "id,link"}}, false);
}

void CorvFacebook::sendPhoto(const QString& caption, const QString& file)
{
    // The upload works on the page and album of its start (see uploadPhotos).
    const QVariantMap page = uf ? uf->uploadPageInfo() : fbpageInfo;
    const QString albumID = uf ? uf->uploadAlbumID() : fbAlbumID;
    if (page.isEmpty())
        return;
    QVariantMap photo{{"request", QStringLiteral("%1/photos").arg(albumID)},
                      {"access_token", page.value("access_token")},
                      {"source", file}};
    if (!caption.isNull())
        photo.insert("message", caption);
    pct_ = 0;
    QPointer<CorvaneFacebook> tab(uf);
    MainThread::perform([tab] {
        if (tab && tab->corvanePanel())
            tab->corvanePanel()->fileProgress()->setDoubleValue(0);
    }, false);
    setStatus(QStringLiteral("Sending %1").arg(QFileInfo(file).fileName()));
    fb2->sendFacebookPhoto(photo);
}

void CorvFacebook::tokenResult(const QVariantMap& result)
{
    if (result.value("valid").toBool()) {
        if (loggedIn()) {
            setStatus(QStringLiteral("Logged in. Get user info"));
            fb2->sendRequest(QStringLiteral("/me"));
        } else {
            setStatus(QStringLiteral("OK"));
        }
        if (const QString notice = SecretStore::standardStore().takeNotice(); !notice.isEmpty())
            setStatus(notice);
        return;
    }
    setStatus(QStringLiteral("Error: {%1}").arg(result.value("error").toString()));
}

void CorvFacebook::requestResult(const QVariantMap& result)
{
    if (result.isEmpty() || !result.contains("request"))
        return;
    const QString path = result.value("request").toString();
    const QByteArray raw = result.contains("raw") ? result.value("raw").toByteArray()
                                                  : result.value("result").toString().toUtf8();
    // Why no reply came at all, or else what was wrong with the reply.
    const QString failure = result.value("failure").toString();
    auto why = [&failure](const std::optional<GraphReply::Problem>& problem) {
        return !failure.isEmpty() ? failure : problem ? problem->text : QString();
    };
    const bool isAlbum = path.endsWith(QLatin1String("albums"));
    const bool isAlbumObject = !fbAlbumID.isEmpty() && path.endsWith(fbAlbumID);
    const bool isChain = isAlbum || isAlbumObject || path == QLatin1String("/me") ||
                         path == QLatin1String("/me/accounts");
    if (!isChain)
        return;  // among these, the client's "Initialize" notice

    // An expired or revoked token ends whatever asked, on any request.
    if (const auto error = GraphReply::readError(raw); error && error->loginExpired()) {
        loginExpired();
        if ((isAlbum || isAlbumObject) && uf)
            uf->exportStoppedShort(QString::fromLatin1(kLoginExpired));
        return;
    }

    if (isAlbum) {
        GraphReply::Node album = GraphReply::readNode(raw);
        if (!album.problem && !GraphReply::isPlainId(album.id))
            album.problem = GraphReply::Problem{std::nullopt, QStringLiteral("Facebook's reply held no usable id")};
        if (album.problem) {
            // The export cannot go on; say why, and let whoever waits know.
            const QString text = QStringLiteral("Could not create the album \"%1\": %2").arg(albumName_, why(album.problem));
            requestFailed(text);
            if (uf)
                uf->exportStoppedShort(text);
            return;
        }
        fbAlbumID = album.id;
        // Graph sends only some fields unless asked.
        fb2->sendRequest(QStringLiteral("/%1").arg(fbAlbumID), QVariantMap{{"fields", "id,link"}}, false);
    }
    if (!fbAlbumID.isEmpty() && path.endsWith(fbAlbumID)) {
        // The album exists; without its link the photos still go to it.
        const GraphReply::Node album = GraphReply::readNode(raw);
        // An earlier export's album may be gone: its photos must not go
        // into nowhere, one refusal at a time.
        if (std::exchange(reopening_, false) && (album.problem || !failure.isEmpty())) {
            const QString text =
                QStringLiteral("Could not open the album %1 of the last export: %2").arg(fbAlbumID, why(album.problem));
            requestFailed(text);
            if (uf)
                uf->exportStoppedShort(text);
            return;
        }
        if (uf) {
            const QString link = album.link.isEmpty() ? QString() : uf->shortenURL(album.link);
            if (fbAlbumLink)
                fbAlbumLink->setText(link.isNull() ? album.link : link);
            uf->uploadPhotos();
        }
    }
    if (path == QLatin1String("/me")) {
        // Without the user the pages can still be listed: the chain goes
        // on with an empty user, and the status line tells why it is empty.
        const GraphReply::User user = GraphReply::readUser(raw);
        const bool unread = user.problem || !failure.isEmpty();
        setStatus(QStringLiteral("user id request"));
        fbuserInfo = unread ? QVariantMap() : user.record;
        // The tab shows "username", which Graph no longer sends.
        if (!unread && fbuserInfo.value("username").toString().isEmpty())
            fbuserInfo.insert("username", user.displayName());
        setStatus(unread ? QStringLiteral("Could not read your Facebook user: %1").arg(why(user.problem))
                         : user.displayName());
        if (uf)
            uf->checkLogin();
        getPageToken();
    }
    if (path == QLatin1String("/me/accounts")) {
        const GraphReply::PageList list = GraphReply::readPages(raw);
        const bool unread = list.problem || !failure.isEmpty();
        facebookPages = QVariantList();
        facebookPages.reserve(5);
        if (fbpopUp)
            fbpopUp->clear();
        if (unread) {
            // No page list is no page to post to, as the page status says;
            // the status line keeps why.
            if (fbstat)
                fbstat->setText(QStringLiteral("You don't manage any Facebook pages"));
            facebookPages.clear();
            requestFailed(QStringLiteral("Could not list your Facebook pages: %1").arg(why(list.problem)));
            return;
        }
        for (const QVariant& entry : list.pages) {
            const QVariantMap page = entry.toMap();
            if (fbpopUp)
                fbpopUp->addItem(QStringLiteral("%1 - %2").arg(page.value("name").toString(),
                                                               page.value("category").toString()));
            facebookPages.append(page);
            setStatus(page.value("name").toString());
        }
        if (!facebookPages.isEmpty()) {
            if (fbpopUp)
                fbpopUp->setEnabled(true);
            if (uf)
                uf->fbpageSelect(nullptr);
        } else {
            if (fbstat)
                fbstat->setText(QStringLiteral("You don't manage any Facebook pages"));
            facebookPages.clear();
        }
    }
}

void CorvFacebook::updateProgress(const QVariantList& progress)
{
    if (progress.size() < 2)
        return;
    uploading = true;
    const double sent = progress.at(0).toDouble();
    const double total = progress.at(1).toDouble();
    pct_ = total > 0 ? sent / total * 100.0 : 0.0;
    if (uf && uf->corvanePanel()) {
        ProgressIndicator* bar = uf->corvanePanel()->fileProgress();
        bar->setDoubleValue(pct_);
        bar->update();
    }
}
