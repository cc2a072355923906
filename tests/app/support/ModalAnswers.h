#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

/// Answers the modal dialogs the code under test opens (file choosers, the
/// help), one answer per dialog, in order: a test queues the answers before
/// the action that opens the dialogs. Looks for a new modal dialog every
/// 20 ms while answers are queued.
class ModalAnswers {
public:
    using Answer = std::function<void(QWidget* dialog)>;

    ModalAnswers() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerOne(); });
        timer_.start();
    }

    /// Chooses `path` in the next file dialog; cancels it when nullopt.
    void chooseInFileDialog(std::optional<std::filesystem::path> path) {
        answers_.push_back([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr || !path) {
                if (auto* any = qobject_cast<QDialog*>(modal)) any->reject();
                return;
            }
            const QString chosen = QString::fromStdString(path->string());
            dialog->setDirectory(QString::fromStdString(path->parent_path().string()));
            dialog->selectFile(chosen);
            // As a user types it: the file list fills in the background and
            // may not hold the selection yet, the typed path counts at once.
            if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit")) typed->setText(chosen);
            // accept() is protected; the dialog's own slot does the same.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        ++dialogsExpected_;
    }
    /// Any other answer, e.g. pressing Escape in the help.
    void then(Answer answer) {
        answers_.push_back(std::move(answer));
        ++dialogsExpected_;
    }

    /// How many dialogs were answered, and their window titles in order.
    int answered() const { return answered_; }
    const std::vector<QString>& titles() const { return titles_; }
    /// The folder each file dialog showed when it opened (empty for others).
    const std::vector<QString>& startFolders() const { return startFolders_; }
    bool allAnswered() const { return answered_ == dialogsExpected_; }

private:
    void answerOne() {
        QWidget* modal = QApplication::activeModalWidget();
        // Marked on the object: the next dialog may live at the same address.
        if (modal == nullptr || modal->property("answeredByTest").toBool() || answers_.empty()) return;
        modal->setProperty("answeredByTest", true);
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        titles_.push_back(modal->windowTitle());
        auto* files = qobject_cast<QFileDialog*>(modal);
        startFolders_.push_back(files != nullptr ? files->directory().absolutePath() : QString());
        ++answered_;
        answer(modal);
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    std::vector<QString> titles_;
    std::vector<QString> startFolders_;
    int answered_ = 0;
    int dialogsExpected_ = 0;
};
