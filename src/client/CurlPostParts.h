#pragma once

#include <curl/curl.h>

// Pieces every POST of the client's wrappers needs around a reused libcurl
// handle; included by their .cpp files only, so libcurl stays inside them.
namespace CurlPostParts {

/// A request's header list, freed however the call ends.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
};

/// The handle outlives a call but its body and header list do not: detaches
/// them however the call ends.
struct OptionsReset {
    CURL* curl;
    ~OptionsReset() {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    }
};

}  // namespace CurlPostParts
