// Uploads the photos named on the command line to a WebDAV folder with the
// SharePoint tab's engine, as an export would, and prints the wall time.
// The password comes on standard input: command lines are public.
// Usage: bench_webdav ADDRESS USER FOLDER CONNECTIONS PHOTO...
#include "Tabs/SharePoint/WebDavUploadRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: bench_webdav ADDRESS USER FOLDER CONNECTIONS PHOTO...\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    WebDavJob job;
    job.address = args[1];
    job.user = args[2];
    job.password = QString::fromStdString(password);
    job.folder = args[3];
    job.parallel = args[4].toInt();
    for (int i = 5; i < args.size(); ++i)
        job.photos.append({args[i], QFileInfo(args[i]).fileName(), -1});
    WebDavUploadRun run(job);
    QElapsedTimer clock;
    QObject::connect(&run, &WebDavUploadRun::finished, &app, [&](const WebDavResult& r) {
        std::printf("%s %.3f\n", r.outcome == WebDavResult::Outcome::Succeeded ? "sent" : "failed",
                    double(clock.nsecsElapsed()) / 1e9);
        if (r.outcome != WebDavResult::Outcome::Succeeded)
            std::fprintf(stderr, "%s\n", r.reason.toUtf8().constData());
        app.exit(r.outcome == WebDavResult::Outcome::Succeeded ? 0 : 1);
    });
    clock.start();
    run.start();
    return app.exec();
}
