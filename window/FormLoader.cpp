#include "window/FormLoader.h"

#include "base/SystemLog.h"
#include "eventloop/ServingWait.h"
#include "ui_ViewController.h"
#include "window/AdaptiveLayout.h"

#include <QAbstractButton>
#include <QShortcut>
#include <QWidget>

std::shared_ptr<View> FormLoader::load(ScreenController& controller) {
    if (!controller.view_) {
        controller.view_ = instantiate(controller.nibName_, controller.nibActions());
        controller.viewDidLoad();
    }
    return controller.view_;
}

std::shared_ptr<WidgetView>
FormLoader::instantiate(const std::string& name,
                        const std::map<std::string, std::function<void()>>& actions) {
    auto* root = new QWidget;
    if (name == "ViewController") {
        Ui::ViewController().setupUi(root);
        new AdaptiveLayout(root);
    } else {
        SystemLog::log("No interface file named %s", name.c_str());
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        auto action = actions.find(button->property("action").toString().toStdString());
        if (action == actions.end()) {
            continue;
        }
        QObject::connect(button, &QAbstractButton::clicked, root, [send = action->second] {
            send();
            // A key pressed while the action waited (the diagnosis does) is handled now.
            ServingWait::releaseDeferredInput();
        });
        // Touch first: a key acts through its shortcut only, and Space belongs to the panel.
        button->setFocusPolicy(Qt::NoFocus);
        // A button's own shortcut clicks it only after a 100 ms animation, time enough for a
        // due tick to run in the old mode; the key acts at once instead.
        if (!button->shortcut().isEmpty()) {
            auto* shortcut = new QShortcut(button->shortcut(), root);
            button->setShortcut(QKeySequence());
            QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
        }
    }
    return std::make_shared<WidgetView>(root);
}
