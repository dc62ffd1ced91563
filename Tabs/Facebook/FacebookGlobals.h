// Process-wide Facebook state shared by the client, the service and the tab.
// Written on the main thread; the upload thread works on a snapshot taken
// when it starts, and request threads copy the tokens they need up front.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <memory>

class CorvaneFacebook;
class CurlEasy;
class QComboBox;
class QLabel;

extern QPointer<CorvaneFacebook> uf;  // the Facebook tab
extern QPointer<QComboBox> fbpopUp;   // its page pop-up
extern QPointer<QLabel> fbstat;       // its page status field
extern QVariantMap fbuserInfo;        // the last "/me" reply
extern QVariantList facebookPages;    // page records, in pop-up order
extern QVariantMap fbpageInfo;        // the selected page record
extern QString fbpageToken;           // the selected page's token
extern QString fbAlbumID;             // the album of the current export

// The photo post handle: each client holds it while it lives, so it goes
// with the last of them.
extern std::weak_ptr<CurlEasy> curl;
extern std::atomic<bool> uploading;   // a photo post is reporting progress
