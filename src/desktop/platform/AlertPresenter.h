#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

/// A modal message with ordered buttons. Its window carries the
/// application's name as its title.
struct Alert {
    enum class Style { Informational, Warning, Critical };

    Style style = Style::Informational;
    std::string messageText;      // the headline
    std::string informativeText;  // the explanation below it
    std::vector<std::string> buttons;
    /// Closes the alert by itself after this long, as if no button was chosen.
    std::optional<std::chrono::milliseconds> closeAfter;
    /// The button that Return chooses; the first when none is named.
    std::optional<size_t> defaultButton;
};

/// Shows alerts to the user. Tests answer them programmatically.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    /// Shows `alert` modally and returns the index of the chosen button, or
    /// -1 when the alert was closed without one (timer, window closed,
    /// Escape). Main thread only; runs a nested event loop.
    virtual int run(const Alert& alert) = 0;
};
