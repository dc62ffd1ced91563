// Runs a test in the D-Bus session it needs: with a real Secret Service
// (scripts/with-keyring), with a bus but no keyring, or with no bus at all.
// The session bus is joined once per process, so a test that is not yet in
// its session runs itself again in a child process inside it:
//
//     if (!KeyringSession::enter(KeyringSession::Keyring))
//         return;  // the child ran the test; its outcome is reported here
//
// A keyring that cannot start skips the test, or fails it under CI=true.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace KeyringSession {

enum Kind { Keyring, BusOnly, NoBus };

inline QString kindName(Kind kind)
{
    return kind == Keyring ? "secrets" : kind == BusOnly ? "bus" : "none";
}

// True when this process is already in the session of that kind.
inline bool enter(Kind kind)
{
    const QString current = qEnvironmentVariable("LUMORA_TEST_KEYRING");
    if (current == kindName(kind))
        return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString("%1.%2").arg(info->test_suite_name(), info->name());
    if (!current.isEmpty()) {
        ADD_FAILURE() << "in a '" << current.toStdString() << "' session, not the one " << name.toStdString()
                      << " needs";
        return false;
    }

    QStringList args{"--gtest_filter=" + name, "--gtest_color=no"};
    QString program = QCoreApplication::applicationFilePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (kind == NoBus) {
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("LUMORA_TEST_KEYRING", "none");
    } else {
        const QString source = qEnvironmentVariable("LUMORA_SOURCE_DIR");
        if (source.isEmpty()) {
            ADD_FAILURE() << "LUMORA_SOURCE_DIR is not set (ctest sets it): scripts/with-keyring is not found";
            return false;
        }
        args.prepend(program);
        if (kind == BusOnly)
            args.prepend("--no-secrets");
        program = source + "/scripts/with-keyring";
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, args);
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished(5000);
        ADD_FAILURE() << "the test in its own session did not end within 3 minutes:\n"
                      << child.readAll().toStdString();
        return false;
    }
    const QString output = QString::fromUtf8(child.readAll());
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77) {
        [&] { GTEST_SKIP() << output.toStdString(); }();
        return false;
    }
    // A filter that matched nothing also exits 0.
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                        && output.contains("[  PASSED  ] 1 test.");
    EXPECT_TRUE(passed) << name.toStdString() << " in a '" << kindName(kind).toStdString()
                        << "' session:\n" << output.toStdString();
    return false;
}

}  // namespace KeyringSession
