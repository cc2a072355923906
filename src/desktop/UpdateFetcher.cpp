#include "desktop/UpdateFetcher.h"

#include "client/Downloader.h"

DownloaderFetcher::DownloaderFetcher(UIInterface& ui)
    : downloader_(std::make_unique<Downloader>(false, ui)) {}

DownloaderFetcher::~DownloaderFetcher() = default;

std::vector<uint8_t> DownloaderFetcher::fetch(const std::string& url) { return downloader_->download(url); }
