// What a tab may ask of the interface's authorisation controller: to run
// the authorisation. The interface hands the controller to the tabs
// (CorvaneTab::takeInterfaceObject); a tab that uses it keeps it by this
// face, without knowing its class.
#pragma once

class AuthorizationLauncher {
public:
    virtual ~AuthorizationLauncher() = default;
    // Runs the authorisation; returns when it is over.
    virtual void oauthLaunch() = 0;
};
