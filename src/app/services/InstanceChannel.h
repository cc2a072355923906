#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/AppRequest.h"

class QLocalServer;
class QLocalSocket;

/// One running sigilvault per user. The first start holds a lock file and
/// listens on a per-user local socket; a later start hands its request
/// (files to verify, the preferences, a key export) to it and ends.
///
/// The socket lives in $XDG_RUNTIME_DIR (private to the user), else in the
/// temporary directory with owner-only access. A message is a small framed
/// record; anything larger than 1 MiB, or not complete within 5 seconds, is
/// dropped.
class InstanceChannel : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const AppRequest&)>;

    /// $XDG_RUNTIME_DIR/sigilvault.socket, else sigilvault-<uid>.socket in
    /// the temporary directory.
    static QString defaultSocketName();

    /// Hands `request` to the instance listening at `socketName`; true once
    /// that instance has taken it, false when none answers within
    /// `timeoutMs`.
    static bool handOver(const QString& socketName, const AppRequest& request, int timeoutMs = 5000);

    /// `handler` runs on the thread of this object for every request taken.
    explicit InstanceChannel(Handler handler, QObject* parent = nullptr);
    ~InstanceChannel() override;

    enum class Role { First, Later };
    /// Decides who serves: takes the lock beside `socketName` and listens
    /// (First), or finds the lock held by a running instance (Later: the
    /// caller hands over). A lock left by a crashed instance is taken over.
    /// Throws ProcessingException when the socket cannot be served.
    Role claim(const QString& socketName);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    Handler handler_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};
