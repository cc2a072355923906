#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Downloader;
class UIInterface;

/// Fetches one file of the update server into memory.
class UpdateFetcher {
public:
    virtual ~UpdateFetcher() = default;
    /// The body of `url`, redirects followed. Throws ConnectionFailedException
    /// when no connection to the server can be made at all, and
    /// ProcessingException with the reason for every other failure.
    virtual std::vector<uint8_t> fetch(const std::string& url) = 0;
};

/// UpdateFetcher on the service client's Downloader, without trace, within
/// its limits (a body of at most 512 MiB, ten minutes per file).
class DownloaderFetcher : public UpdateFetcher {
public:
    /// Creates the Downloader; `ui` gives its user agent and is not kept.
    /// Throws "Cannot initialize curl." or "Cannot set user agent.".
    explicit DownloaderFetcher(UIInterface& ui);
    ~DownloaderFetcher() override;
    std::vector<uint8_t> fetch(const std::string& url) override;

private:
    std::unique_ptr<Downloader> downloader_;
};
