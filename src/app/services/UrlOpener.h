#pragma once

class QUrl;

/// Opens a URL with the user's default application: a web page in the
/// browser, a folder in the file manager. Tests record the calls instead.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// False when no application could be started for `url`. Main thread only.
    virtual bool open(const QUrl& url) = 0;
};

/// UrlOpener through QDesktopServices (xdg-open and friends).
class DesktopServicesOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};
