#pragma once

#include <string>

#include "core/FileDescriptor.h"

namespace sealserver {

/// A TCP socket listening on one address and port, owned by this object.
///
/// The port is held exclusively: SO_REUSEPORT is never set, so a second
/// service started on the same port fails here instead of having the kernel
/// spread requests over two services with different data. SO_REUSEADDR is
/// set, which on Linux only lets a restarted service take its port back
/// from connections still in TIME_WAIT.
class ListeningSocket {
public:
    /// Queue of connections not yet accepted; far above the 5 many servers
    /// default to, so that a burst of connecting clients is not dropped.
    static constexpr int kBacklog = 1024;

    /// Binds `address` (a numeric address or a host name such as
    /// "localhost") and `port` (0: a free port) and starts listening; the
    /// socket is non-blocking. Throws std::runtime_error
    /// "Cannot listen on <address>:<port>: <reason>." when it cannot.
    ListeningSocket(const std::string& address, int port);

    int fd() const { return fd_.get(); }
    /// The port bound, also when 0 was asked for.
    int port() const { return port_; }

private:
    FileDescriptor fd_;
    int port_ = 0;
};

}  // namespace sealserver
