// The desktop's message boxes show texts as given: names and paths in them
// (a file the user named, a server) may hold markup characters.
#include "platform/WidgetPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct Shown {
    bool appeared = false;
    QStringList texts;   // every label's text
    QStringList marked;  // the labels that take their text for markup
};

// Runs `show`, which opens a modal message box, and reads the box's labels
// before dismissing it.
Shown readBox(const std::function<void()>& show)
{
    Shown seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.appeared = true;
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            seen.texts << label->text();
            if (label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                seen.marked << label->text();
        }
        box->reject();
        poll.stop();
    });
    poll.start(20);
    QTimer::singleShot(20000, [] {  // never hang
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    show();
    return seen;
}

TEST(WidgetPresenterTest, MessageBoxesShowTextsAsGiven)
{
    const QString hostile[] = {
        QStringLiteral("“<img src=/etc/passwd>.zip” couldn’t be copied because an item with the same name already exists."),
        QStringLiteral("<a href=\"file:///etc/passwd\">frame</a>.zip"),
        QStringLiteral("<b>bold</b> &lt;not a tag&gt;"),
        QStringLiteral("<h1>ftp.example.com</h1>\n\nAB:CD"),
    };
    WidgetPresenter presenter;
    for (const QString& text : hostile) {
        SCOPED_TRACE(text.toStdString());
        const Shown error = readBox([&] { presenter.presentError(text); });
        const Shown alert = readBox([&] { presenter.runAlert(text, text, QStringLiteral("Continue")); });
        const Shown question = readBox([&] { presenter.runQuestion(text, text, QStringLiteral("Trust")); });
        for (const Shown* shown : {&error, &alert, &question}) {
            ASSERT_TRUE(shown->appeared);
            EXPECT_TRUE(shown->texts.contains(text)) << shown->texts.join(" | ").toStdString();
            EXPECT_TRUE(shown->marked.isEmpty()) << shown->marked.join(" | ").toStdString();
        }
    }
}

}  // namespace
