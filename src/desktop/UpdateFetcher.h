#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/TransferLimits.h"
#include "core/ProcessingException.h"

class Downloader;
class UIInterface;

/// A file of the update server that is larger than the caller allows; the
/// message is the downloader's.
class UpdateFileTooLargeException : public ProcessingException {
public:
    using ProcessingException::ProcessingException;
};

/// Fetches files of the update server into memory. fetch() runs on one
/// thread at a time; cancel() may come from any thread.
class UpdateFetcher {
public:
    virtual ~UpdateFetcher() = default;
    /// The body of `url`, redirects followed, within `limits` (its most
    /// bytes and its time). Throws ConnectionFailedException when no
    /// connection to the server can be made at all, UpdateFileTooLargeException
    /// when the body passes limits.maxBodyBytes, and ProcessingException with
    /// the reason for every other failure.
    virtual std::vector<uint8_t> fetch(const std::string& url, const TransferLimits& limits) = 0;
    /// Ends a running fetch soon, and every later one at once, with a
    /// ProcessingException.
    virtual void cancel() = 0;
};

/// UpdateFetcher on the service client's Downloader, without trace.
class DownloaderFetcher : public UpdateFetcher {
public:
    /// Creates the Downloader; `ui` gives its user agent and is not kept.
    /// Throws "Cannot initialize curl." or "Cannot set user agent.".
    explicit DownloaderFetcher(UIInterface& ui);
    ~DownloaderFetcher() override;
    std::vector<uint8_t> fetch(const std::string& url, const TransferLimits& limits) override;
    void cancel() override;

private:
    std::unique_ptr<Downloader> downloader_;
};
