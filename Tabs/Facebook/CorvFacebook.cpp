#include "CorvFacebook.h"

#include "CorvaneFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebook.h"
#include "VoWebViewController.h"
#include "JSON/OxJSON.h"
#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "plugin/PIExportController.h"
#include "plugin/PluginGlobals.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

namespace {

std::optional<QVariantMap> parseDictionary(const QString& text)
{
    OxJSON json;
    auto value = json.objectWithString(text.toStdString());
    if (!value || !value->isDictionary())
        return std::nullopt;
    return CorvFacebook::variantFromJson(*value).toMap();
}

}  // namespace

CorvFacebook::CorvFacebook(QObject* parent) : QObject(parent)
{
    setObjectName("fb");
    fb2 = new VoFacebook(this);
    fb2->setObjectName("fb2");
    fb2->webViewController = new VoWebViewController(this);
}

QVariant CorvFacebook::variantFromJson(const JsonValue& value)
{
    switch (value.type()) {
    case JsonValue::Type::Boolean:
        return value.boolValue();
    case JsonValue::Type::Number:
        if (value.isInteger() || value.isDecimal()) {
            const OxDecimal d = value.decimalValue();
            const double asDouble = d.toDouble();
            if (asDouble == double(d.toInt64()))
                return QVariant::fromValue<qlonglong>(d.toInt64());
            return asDouble;
        }
        return value.toDouble();
    case JsonValue::Type::String:
        return QString::fromUtf8(value.stringValue().data(), qsizetype(value.stringValue().size()));
    case JsonValue::Type::Array: {
        QVariantList list;
        for (const JsonValue& item : value.items())
            list << variantFromJson(item);
        return list;
    }
    case JsonValue::Type::Dictionary: {
        QVariantMap map;
        for (const auto& member : value.members())
            map.insert(QString::fromUtf8(member.key().data(), qsizetype(member.key().size())),
                       variantFromJson(member.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

void CorvFacebook::awakeFromNib()
{
    fb2->initWithApplicationID(VoFacebook::applicationID(), this);
    uid_ = 0;
    facebookPages.clear();
}

void CorvFacebook::login()
{
    facebookPages.clear();
    fb2->getAccessTokenForPermissions(QStringList{"photo_upload", "publish_actions", "manage_pages"}, true);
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
    QVariantMap params{{"name", albumName}, {"message", QString("")}};
    if (pageID.isEmpty())
        return;
    fb2->sendRequest(QStringLiteral("/%1/albums").arg(pageID), params, true);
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
        return;
    }
    setStatus(QStringLiteral("Error: {%1}").arg(result.value("error").toString()));
}

void CorvFacebook::requestResult(const QVariantMap& result)
{
    if (result.isEmpty() || !result.contains("request"))
        return;
    const QString path = result.value("request").toString();
    const std::optional<QVariantMap> reply = parseDictionary(result.value("result").toString());
    const QVariantMap json = reply.value_or(QVariantMap());

    if (path.endsWith(QLatin1String("albums"))) {
        const QString id = json.value("id").toString();
        if (id.isEmpty()) {
            // The export cannot go on; let whoever waits for it know.
            if (uf)
                emit uf->uploadEnded(0, 0);
            return;
        }
        fbAlbumID = id;
        fb2->sendRequest(QStringLiteral("/%1").arg(fbAlbumID));
    }
    if (!fbAlbumID.isEmpty() && path.endsWith(fbAlbumID)) {
        if (uf) {
            const QString link = uf->shortenURL(json.value("link").toString());
            if (fbAlbumLink)
                fbAlbumLink->setText(link.isNull() ? json.value("link").toString() : link);
            uf->uploadPhotos();
        }
    }
    if (path == QLatin1String("/me")) {
        setStatus(QStringLiteral("user id request"));
        fbuserInfo = json;
        setStatus(json.value("username").toString());
        if (uf)
            uf->checkLogin();
        getPageToken();
    }
    if (path == QLatin1String("/me/accounts")) {
        const QVariantList data = json.value("data").toList();
        facebookPages = QVariantList();
        facebookPages.reserve(5);
        if (fbpopUp)
            fbpopUp->clear();
        for (const QVariant& entry : data) {
            const QVariantMap page = entry.toMap();
            if (!page.contains("perms") || !page.value("perms").toStringList().contains("CREATE_CONTENT"))
                continue;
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
