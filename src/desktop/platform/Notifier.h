#pragma once

#include <string>

/// A desktop notification: told to the user without taking the keyboard,
/// kept in the desktop's notification list.
struct Notification {
    enum class Urgency { Normal, Critical };

    /// Notifications of one topic replace each other: a second "files
    /// passed over" does not pile up beside the first.
    std::string topic;
    std::string summary;  // one line
    std::string body;     // a few lines
    Urgency urgency = Urgency::Normal;
};

/// Sends notifications. Main thread only; never blocks on the user.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const Notification& notification) = 0;
};
