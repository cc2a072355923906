#pragma once

#include <QTimer>
#include <QWidget>

/// An activity indicator: a turning arc, shown only while animating.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(QWidget* parent = nullptr);
    void setAnimating(bool animating);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};
