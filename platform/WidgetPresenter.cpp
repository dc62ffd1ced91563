/*
 * Shows the presenter's alerts, questions, errors and file choosers as Qt dialogs parented to the
 * active window and modal to the whole application. Each dialog runs to its end with exec() before
 * the method returns. Message text is forced to plain text, so names and paths holding markup
 * characters show as written. The file panels turn the allowed extensions into one name filter and
 * report a cancel as an empty optional.
 */
#include "WidgetPresenter.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The box's text format leaves its informative text to Qt's guess, which
// takes a leading tag for markup.
void plainInformativeText(QMessageBox& box)
{
    // The label is looked up by its Qt object name and exists only once informative text has been
    // set, which is why the callers call this after setInformativeText; when no label is found,
    // the box stays as Qt made it.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

}  // namespace

void WidgetPresenter::runAlert(const QString& title, const QString& message, const QString& button)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);  // names and paths in it may hold '<'
    box.setText(title);
    box.setInformativeText(message);
    plainInformativeText(box);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

std::optional<QStringList> WidgetPresenter::runOpenPanel(const OpenPanelOptions& options)
{
    QFileDialog dialog(QApplication::activeWindow(), QString(), options.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    // The dialog picks folders only when files cannot be chosen; a request that allows both falls
    // to the file modes.
    if (options.canChooseDirectories && !options.canChooseFiles)
        dialog.setFileMode(QFileDialog::Directory);
    else
        dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    if (!options.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& t : options.allowedFileTypes)
            patterns << QStringLiteral("*.") + t;
        dialog.setNameFilter(patterns.join(' '));
    }
    // A cancel or a closed dialog gives nullopt, distinct from any list of chosen files.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QString> WidgetPresenter::runSavePanel(const SavePanelOptions& options)
{
    QFileDialog dialog(QApplication::activeWindow(), options.title, options.directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Pre-fills the name field with the suggested file name.
    dialog.selectFile(options.nameFieldValue);
    if (!options.allowedFileTypes.isEmpty()) {
        QStringList patterns;
        for (const QString& t : options.allowedFileTypes)
            patterns << QStringLiteral("*.") + t;
        dialog.setNameFilter(patterns.join(' '));
        // The first allowed type is appended when the typed name has no suffix: with
        // {"jpg","png"}, "photos" is saved as "photos.jpg".
        dialog.setDefaultSuffix(options.allowedFileTypes.first());
    }
    // An accepted dialog with nothing selected also counts as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void WidgetPresenter::presentError(const QString& description)
{
    // The box shows a warning icon and no title; the description alone is its text.
    QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);  // names and paths in it may hold '<'
    box.setText(description);
    box.exec();
}

bool WidgetPresenter::runQuestion(const QString& title, const QString& message, const QString& yesButton)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);  // names and paths in it may hold '<'
    box.setText(title);
    box.setInformativeText(message);
    plainInformativeText(box);
    // The fingerprints a question may show must be selectable for comparing.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* yes = box.addButton(yesButton, QMessageBox::AcceptRole);
    // Cancel is both the default and the escape button, so neither Enter nor Esc answers yes.
    QPushButton* no = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Closing the box any other way leaves clickedButton different from yes, which gives false.
    return box.clickedButton() == yes;
}
