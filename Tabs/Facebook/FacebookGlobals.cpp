#include "FacebookGlobals.h"

#include "CorvaneFacebook.h"

#include <QComboBox>
#include <QLabel>

QPointer<CorvaneFacebook> uf;
QPointer<QComboBox> fbpopUp;
QPointer<QLabel> fbstat;
QVariantMap fbuserInfo;
QVariantList facebookPages;
QVariantMap fbpageInfo;
QString fbpageToken;
QString fbAlbumID;

CURL* curl = nullptr;
std::atomic<bool> uploading{false};
