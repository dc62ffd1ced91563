// Test entry point: a real QApplication (offscreen) around GoogleTest.
#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web engine's sandbox needs user namespaces that containers and
    // root lack; the tests load only loopback pages.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Where the sources and built programs are, when not run by ctest.
    if (qEnvironmentVariableIsEmpty("LUMORA_SOURCE_DIR"))
        qputenv("LUMORA_SOURCE_DIR", LUMORA_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("LUMORA_BINARY_DIR"))
        qputenv("LUMORA_BINARY_DIR", LUMORA_TEST_BINARY_DIR);
    // Keep tests away from the user's own settings and caches.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    // And away from the user's keyring: only a session that the keyring
    // tests start for themselves is joined (tests/support/KeyringSession.h).
    const QByteArray session = qgetenv("LUMORA_TEST_KEYRING");
    if (session != "secrets" && session != "bus")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
