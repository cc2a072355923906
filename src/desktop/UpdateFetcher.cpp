#include "desktop/UpdateFetcher.h"

#include "client/Downloader.h"

DownloaderFetcher::DownloaderFetcher(UIInterface& ui)
    : downloader_(std::make_unique<Downloader>(false, ui)) {}

DownloaderFetcher::~DownloaderFetcher() = default;

std::vector<uint8_t> DownloaderFetcher::fetch(const std::string& url, const TransferLimits& limits) {
    downloader_->setLimits(limits);
    try {
        return downloader_->download(url);
    } catch (const ProcessingException& error) {
        // The exchange tells a body past the limit by this sentence alone
        // (HttpTransfer::perform, with the Downloader's name for the body).
        const std::string tooLarge = "The download of " + url + " is larger than the limit of " +
                                     TransferLimits::describeSize(limits.maxBodyBytes) + ".";
        if (error.what() == tooLarge) throw UpdateFileTooLargeException(error.what());
        throw;
    }
}

void DownloaderFetcher::cancel() { downloader_->cancel(); }
