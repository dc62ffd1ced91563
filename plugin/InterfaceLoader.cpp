/*
 * Builds the "Lumora" settings view in code: a box holding the tab view, the progress panel and a
 * bottom row of status line and buttons. Tabs come from the destination list through the class
 * registry, and non-view objects are created and handed to every tab. After all references are set
 * on the box, panel, tabs and controller, every InterfaceObject under the box is woken, then the
 * controller itself.
 */
#include "InterfaceLoader.h"

#include "ClassRegistry.h"
#include "CorvaneTab.h"
#include "PIExportController.h"
#include "PIExportPluginBox.h"
#include "TabView.h"
#include "platform/DestinationList.h"
#include "progress/CorvanePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Objects of the description that are not views.
constexpr const char* kObjects[] = {"CorvaneOAuthController"};

// Pre-order walk: an object is listed before its children, and children in the order they joined
// their parent, which is what sets the wake order.
void collectAwakeables(QObject* object, QList<InterfaceObject*>& out)
{
    if (auto* awake = dynamic_cast<InterfaceObject*>(object))
        out << awake;
    for (QObject* child : object->children())
        collectAwakeables(child, out);
}

QComboBox* tagPopUp(QWidget* parent, const char* name, const QStringList& titles)
{
    auto* popUp = new QComboBox(parent);
    popUp->setObjectName(name);
    for (int tag = 0; tag < titles.size(); ++tag)
        popUp->addItem(titles[tag], tag);
    // Each item's data is its index, so tag 2 is the third title.
    popUp->hide();  // held for the host's settings; uploads send originals
    return popUp;
}

}  // namespace

bool InterfaceLoader::loadInterface(const QString& name, PIExportController* owner)
{
    // Any other name, or no owner, creates nothing.
    if (name != QLatin1String("Lumora") || !owner)
        return false;

    auto* box = new PIExportPluginBox;
    // The panel is created first so that it wakes before the tabs that use it.
    auto* panel = new CorvanePanel(box);
    auto* tabView = new TabView(box);
    tabView->setObjectName("corvaneTabView");
    QList<CorvaneTab*> tabs;
    // The destination tabs, in the order the user sees them.
    for (const DestinationList::Destination& entry : DestinationList::all()) {
        // An unregistered class name, or one whose object is not a CorvaneTab, falls back to a
        // plain CorvaneTab so the tab and its title still appear.
        auto* tab = qobject_cast<CorvaneTab*>(ClassRegistry::shared().create(entry.className));
        if (!tab)
            tab = new CorvaneTab;
        tab->setObjectName(entry.className);
        tab->setCommandName(entry.commandName);
        tabView->addTab(tab, entry.title);
        tabs << tab;
    }
    // An object whose class is not registered is skipped; one that is made is parented to the box,
    // so it is deleted with it.
    for (const char* objectName : kObjects)
        if (QObject* object = ClassRegistry::shared().create(objectName)) {
            object->setObjectName(objectName);
            object->setParent(box);
            // The description's references: the tabs that use it hold it.
            for (CorvaneTab* tab : tabs)
                tab->takeInterfaceObject(object);
        }

    auto* statusText = new QLineEdit(box);
    statusText->setObjectName("statusText");
    statusText->setReadOnly(true);
    statusText->setFrame(false);
    statusText->setFocusPolicy(Qt::NoFocus);
    auto* stopButton = new QPushButton(QObject::tr("Stop"), box);
    stopButton->setObjectName("stopButton");
    auto* workflowButton = new QPushButton(QObject::tr("Workflow…"), box);
    workflowButton->setObjectName("workflowButton");
    workflowButton->setToolTip(QObject::tr("Choose a workflow program to run, and run it"));
    auto* helpButton = new QPushButton(QObject::tr("Help"), box);
    helpButton->setObjectName("helpButton");
    // Not auto-default, so none of them becomes the button that Return presses inside a dialog.
    for (QPushButton* b : {stopButton, workflowButton, helpButton})
        b->setAutoDefault(false);

    // Hidden, but the controller sets them to tag 2 on waking: "Large" and "High".
    auto* sizePopUp = tagPopUp(box, "mSizePopUp", {"Small", "Medium", "Large", "Full size"});
    auto* qualityPopUp = tagPopUp(box, "mQualityPopUp", {"Low", "Medium", "High", "Maximum"});
    auto* metadataButton = new QCheckBox(QObject::tr("Include metadata"), box);
    metadataButton->setObjectName("mMetadataButton");
    metadataButton->hide();
    auto* controllerStatus = new QLineEdit(box);
    controllerStatus->setObjectName("controllerStatusText");
    controllerStatus->hide();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(statusText, 1);
    bottom->addWidget(workflowButton);
    bottom->addWidget(helpButton);
    bottom->addWidget(stopButton);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(tabView, 1);
    layout->addWidget(panel);
    layout->addLayout(bottom);

    // References, as the description connects them.
    box->mPlugin = owner;
    // These settings come before waking, so every awakeFromNib below can rely on them.
    box->corvaneTabView = tabView;
    box->setStopButton(stopButton);
    box->setStatusText(statusText);
    panel->setStatusLine(statusText);
    for (CorvaneTab* tab : tabs)
        tab->setCorvanePanel(panel);
    owner->setMSettingsBox(box);
    owner->setStatusText(controllerStatus);
    owner->mFirstView = tabView;
    owner->mSizePopUp = sizePopUp;
    owner->mQualityPopUp = qualityPopUp;
    owner->mMetadataButton = metadataButton;

    // Stop is the user's Stop, as a host's is: a tab whose export has not
    // reached the panel yet (an album still being made) hears it first.
    QObject::connect(stopButton, &QPushButton::clicked, panel, [panel, stopButton, tabs] {
        // The tab list is captured by value; each tab hears Stop before the panel aborts.
        for (CorvaneTab* tab : tabs)
            tab->stopExport();
        panel->corvaneAbort(stopButton);
    });
    QObject::connect(workflowButton, &QPushButton::clicked, box,
                     [box, workflowButton] { box->automatorSelect(workflowButton); });
    QObject::connect(helpButton, &QPushButton::clicked, box,
                     [box, helpButton] { box->doHelp(helpButton); });

    QList<InterfaceObject*> awakeables;
    // The controller is not in the box's tree, so it is woken on its own, after everything else.
    collectAwakeables(box, awakeables);
    for (InterfaceObject* object : awakeables)
        object->awakeFromNib();
    owner->awakeFromNib();
    return true;
}
