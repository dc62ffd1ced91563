// Facebook's web pages that the login goes through, and the application it
// logs in for; each has an environment override for tests and users.
#pragma once

#include <QString>

class FacebookSite {
public:
    static QString successPageURL();       // plain scheme
    static QString permissionDialogURL();  // plain scheme
    static QString loginPageURL();         // secure scheme
    static QString applicationID();
};
