#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "client/HttpTransfer.h"
#include "client/TransferLimits.h"

class UIInterface;

/// A plain GET client for the update server's files. It shares the handle
/// set-up of APICaller (user agent) and its exchange rules: at most 10
/// redirects, only to http and https addresses, never from https down to
/// http; a deadline and a body size limit (TransferLimits). Serves one thread
/// at a time (cancel() excepted) and is not copied. libcurl stays inside the
/// implementation.
class Downloader {
public:
    /// `ui` is consulted only here (user agent) and not kept. Throws
    /// "Cannot initialize curl." or "Cannot set user agent.".
    Downloader(bool verbose, UIInterface& ui);
    virtual ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    /// Bounds every later download; TransferLimits' defaults (512 MiB, ten
    /// minutes) apply until this is called.
    void setLimits(const TransferLimits& limits) { limits_ = limits; }

    /// The body of the final response to a GET of `url`, following redirects.
    /// With `verbose`, the library's protocol trace goes to standard error and
    /// standard output shows "Curl version: ", "<n> bytes retrieved." per
    /// response and "Redirected to: <target>" per redirect. Throws
    /// ProcessingException:
    /// - "Downloader.curl_easy_perform() failed: " + the library's error text
    ///   on a transport failure; ConnectionFailedException (a
    ///   ProcessingException) when no connection can be made at all;
    /// - "Cannot determine response code." when the code cannot be read;
    /// - "Unexpected 'not modified' response since no if-modified-since header
    ///   was provided." for 304;
    /// - "Unexpected update server response code <code>." for codes other
    ///   than 200 and 300 to 399;
    /// - "Cannot retrieve redirection destination." for a redirect without
    ///   target, and the redirect and limit errors of HttpTransfer::perform,
    ///   which name the body "The download of <url>";
    /// - "The download of <url> was cancelled." after cancel().
    std::vector<uint8_t> download(const std::string& url);

    /// From any thread: ends a running download within about a second, and
    /// every later one at once, with the "cancelled" error above. For a
    /// caller that gives up on a download another thread waits for.
    void cancel() { cancelled_ = true; }

private:
    void* handle_;  // CURL*
    bool verbose_;
    TransferLimits limits_;
    std::atomic<bool> cancelled_{false};
};
