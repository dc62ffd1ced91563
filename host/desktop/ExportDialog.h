// The host's export dialog: the plug-in's settings view with an Export and a
// Close button. The view belongs to the plug-in; the dialog only shows it.
#pragma once

#include <QDialog>
#include <QPointer>

class ExportPluginProtocol;
class ExportImageProtocol;
class QPushButton;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(ExportPluginProtocol* plugin, ExportImageProtocol* manager, QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Asks the plug-in for its view in the host's order (settingsView,
    // firstView), shows it, then tells it the view is active.
    void present();
    // Hands the view back to the plug-in, which deletes it with itself.
    void releaseView();

    QWidget* settingsView() const { return view_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* closeButton() const { return closeButton_; }

protected:
    void done(int result) override;

private:
    ExportPluginProtocol* plugin_;
    ExportImageProtocol* manager_;
    QPointer<QWidget> view_;
    QPushButton* exportButton_;
    QPushButton* closeButton_;
};
