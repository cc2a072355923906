/*
 * Lets one process per user serve requests while later starts pass theirs to it. The lock file is
 * taken before the socket is touched, so a later start cannot remove the socket of a live
 * instance. A request travels as one length-prefixed record: the sender writes it and blocks for a
 * one-byte answer. The serving side runs on the event loop, collects bytes until the record is
 * whole, then answers and calls the handler.
 */
#include "app/services/InstanceChannel.h"

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QTimer>

#include "core/ProcessingException.h"

namespace {

constexpr quint32 kMagic = 0x53564931;  // "SVI1"
constexpr qint64 kMaxMessage = 1 << 20;
constexpr int kReadTimeoutMs = 5000;
constexpr char kTaken = 'k';

// The body gets an array of its own so that the outer stream puts its length in front, which lets
// the reader tell a partial record from a whole one. The fields must keep the order in which
// decode reads them. The export directory goes as a flag and a string, so an absent one differs
// from an empty one. The hidden flag is not sent.
QByteArray encode(const AppRequest& request) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    QStringList files;
    for (const std::string& file : request.files) files << QString::fromStdString(file);
    out << kMagic << files << request.showPreferences << request.exportKeysTo.has_value()
        << QString::fromStdString(request.exportKeysTo.value_or(""));
    QByteArray framed;
    QDataStream frame(&framed, QIODevice::WriteOnly);
    frame << body;
    return framed;
}

// The request in `buffer` once it is complete; nothing while it is not.
// A malformed record raises std::runtime_error.
std::optional<AppRequest> decode(const QByteArray& buffer) {
    QDataStream frame(buffer);
    QByteArray body;
    frame.startTransaction();
    frame >> body;
    // The commit fails while part of the length or the body is outstanding: with the 4-byte
    // length, a body of 40 bytes is whole at 44.
    if (!frame.commitTransaction()) return std::nullopt;

    QDataStream in(body);
    quint32 magic = 0;
    QStringList files;
    bool preferences = false;
    bool exportKeys = false;
    QString exportDirectory;
    in >> magic >> files >> preferences >> exportKeys >> exportDirectory;
    // A field missing from the body sets the stream's status, so this one check covers all the
    // reads above.
    if (in.status() != QDataStream::Ok || magic != kMagic) throw std::runtime_error("malformed request");
    AppRequest request;
    for (const QString& file : files) {
        // Only absolute paths: the sender resolves its own relative ones.
        if (!QDir::isAbsolutePath(file)) throw std::runtime_error("relative path");
        request.files.push_back(file.toStdString());
    }
    request.showPreferences = preferences;
    if (exportKeys) {
        if (!QDir::isAbsolutePath(exportDirectory)) throw std::runtime_error("relative path");
        request.exportKeysTo = exportDirectory.toStdString();
    }
    return request;
}

}  // namespace

QString InstanceChannel::defaultSocketName() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime))) {
        return QDir(QString::fromLocal8Bit(runtime)).filePath("sigilvault.socket");
    }
    // The user id keeps users apart in the shared directory: id 1000 gives sigilvault-1000.socket.
    return QDir(QDir::tempPath()).filePath(QString("sigilvault-%1.socket").arg(::getuid()));
}

// The timeout applies to each wait separately, so the whole call can last longer than timeoutMs.
bool InstanceChannel::handOver(const QString& socketName, const AppRequest& request, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The answer may already be buffered; waiting without this test would then wait for bytes that
    // do not come.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

InstanceChannel::InstanceChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

InstanceChannel::~InstanceChannel() {
    if (server_) server_->close();
}

InstanceChannel::Role InstanceChannel::claim(const QString& socketName) {
    lock_ = std::make_unique<QLockFile>(socketName + ".lock");
    // The lock lives as long as the instance: never stale by age, only when
    // its process is gone (QLockFile checks the process id).
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        // This error means that another process holds the lock. With the others, such as missing
        // permission, there is no known instance to hand over to.
        if (lock_->error() == QLockFile::LockFailedError) return Role::Later;
        throw ProcessingException("Cannot create the lock file " + (socketName + ".lock").toStdString() +
                                  ".");
    }
    // A socket file left by a crashed instance.
    QLocalServer::removeServer(socketName);
    server_ = std::make_unique<QLocalServer>();
    // The access option has to be set before listen, which creates the socket with it.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    if (!server_->listen(socketName)) {
        throw ProcessingException("Cannot listen on " + socketName.toStdString() + ": " +
                                  server_->errorString().toStdString() + ".");
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::accept);
    return Role::First;
}

void InstanceChannel::accept() {
    // One signal can stand for several waiting connections, so the loop drains the queue.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // With the socket as context, the timer lapses if the socket is deleted earlier.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        // Data may have arrived before readyRead was connected, and no signal would follow for it.
        readFrom(socket);
    }
}

void InstanceChannel::readFrom(QLocalSocket* socket) {
    // Peek without consuming: the record is taken once it is whole.
    if (socket->bytesAvailable() > kMaxMessage) {
        socket->abort();
        return;
    }
    std::optional<AppRequest> request;
    try {
        request = decode(socket->peek(kMaxMessage + 1));
    } catch (const std::exception&) {
        socket->abort();
        return;
    }
    if (!request) return;
    // Emptying the buffer keeps a further readyRead from finding the same record and handling it
    // twice.
    socket->readAll();
    // The answer goes out before the handler runs, so the sender does not wait for the work: it
    // means taken, not done.
    socket->putChar(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    handler_(*request);
}
