#pragma once

#include <QLabel>
#include <QUrl>

class UrlOpener;

/// An image that opens a web page when clicked: the maker's logo.
class ClickableImage : public QLabel {
    Q_OBJECT

public:
    ClickableImage(UrlOpener& opener, QUrl target, QWidget* parent = nullptr);
    const QUrl& target() const { return target_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    UrlOpener& opener_;
    QUrl target_;
};
