/*
 * Splits a form body at "&" and "=" and decodes names and values into a map. Splitting comes
 * before decoding, so an escaped "%26" or "%3D" stays part of its name or value.
 */
#include "sealserver/FormBody.h"

#include "core/Util.h"

namespace sealserver {
namespace {

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end gives -1 and is refused. For
            // "%41", high is 4 and low is 1, giving byte 65, "A".
            const int high = i + 2 < text.size() ? Util::hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? Util::hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) throw FormBodyError("Malformed percent escape in the form body.");
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

FormParams parseFormBody(std::string_view body) {
    FormParams params;
    size_t start = 0;
    // `<=` lets start reach the end after a trailing "&"; that last pair is empty and is skipped.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string name = decode(pair.substr(0, eq));
            // A pair without "=" is a name with an empty value; further "=" signs belong to the
            // value.
            std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
            if (!params.emplace(std::move(name), std::move(value)).second)
                throw FormBodyError("A form parameter is given twice.");
        }
        start = end + 1;
    }
    return params;
}

}  // namespace sealserver
