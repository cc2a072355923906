#include "desktop/platform/MessageBoxAlerts.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

QMessageBox::Icon iconOf(Alert::Style style) {
    switch (style) {
        case Alert::Style::Warning:
            return QMessageBox::Warning;
        case Alert::Style::Critical:
            return QMessageBox::Critical;
        case Alert::Style::Informational:
            break;
    }
    return QMessageBox::Information;
}

}  // namespace

int MessageBoxAlerts::run(const Alert& alert) {
    QMessageBox box;
    // Window managers and task bars show the title; without one an alert
    // says nothing about whose it is.
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(iconOf(alert.style));
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    for (const std::string& title : alert.buttons) {
        // One role for all keeps the buttons in the given order.
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    }
    if (!buttons.empty()) {
        const size_t preferred = alert.defaultButton.value_or(0);
        box.setDefaultButton(buttons[preferred < buttons.size() ? preferred : 0]);
    }

    bool closedByTimer = false;
    QTimer timer;
    if (alert.closeAfter) {
        timer.setSingleShot(true);
        // A coarse timer may fire 5 % early.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &box, [&] {
            closedByTimer = true;
            box.done(-1);
        });
        timer.start(*alert.closeAfter);
    }
    box.exec();
    timer.stop();
    if (closedByTimer) return -1;
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == clicked) return static_cast<int>(i);
    }
    return -1;
}
