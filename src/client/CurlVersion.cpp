/*
 * Asks libcurl itself at run time for its version text.
 */
#include "client/CurlVersion.h"

#include <curl/curl.h>

LibraryVersion curlVersion() { return {"libcurl", curl_version_info(CURLVERSION_NOW)->version}; }
