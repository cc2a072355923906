/*
 * Fetches a URL with GET on one libcurl handle kept for the object's lifetime. download() sets the
 * method and the cancel hook, then passes the handle to HttpTransfer::perform, whose loop asks the
 * rule given here after each response whether to stop, follow or throw. The atomic flag is the
 * link between threads: it is read before the transfer, by the progress callback during it, and
 * once more when it fails.
 */
#include "client/Downloader.h"

#include <curl/curl.h>

#include "client/APICaller.h"
#include "client/ProtocolTrace.h"
#include "core/ProcessingException.h"

namespace {

// libcurl calls this during every transfer, at least about once a second
// even while nothing arrives; a non-zero answer aborts the transfer.
int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

}  // namespace

Downloader::Downloader(bool verbose, UIInterface& ui)
    : handle_(APICaller::lowLevelCommonInit(ui)), verbose_(verbose) {}

Downloader::~Downloader() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::vector<uint8_t> Downloader::download(const std::string& url) {
    const ProcessingException cancelled("The download of " + url + " was cancelled.");
    if (cancelled_) throw cancelled;
    CURL* curl = static_cast<CURL*>(handle_);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
    // libcurl calls the progress callback only while this option is 0; without it cancel() could
    // not end a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    ProtocolTrace::install(curl, verbose_);

    const HttpTransfer::Texts texts{"Downloader.curl_easy_perform() failed: ", " bytes retrieved.",
                                    "update server", "The download of " + url};
    const HttpTransfer::CodeRule rule = [](std::optional<long> code) {
        if (!code) throw ProcessingException("Cannot determine response code.");
        if (*code == 200) return HttpTransfer::Next::Done;
        if (*code == 304)
            throw ProcessingException(
                "Unexpected 'not modified' response since no if-modified-since header was provided.");
        // Reached for anything but 200 and 304: 302 goes on to its target, while 204 and 404 both
        // throw.
        if (*code < 300 || *code > 399)
            throw ProcessingException("Unexpected update server response code " + std::to_string(*code) +
                                      ".");
        return HttpTransfer::Next::FollowRedirect;
    };
    try {
        return HttpTransfer::perform(curl, url, limits_, verbose_, texts, rule);
    } catch (const ProcessingException&) {
        // Whatever the transfer's own error, a cancelled one says so.
        if (cancelled_) throw cancelled;
        throw;
    }
}
