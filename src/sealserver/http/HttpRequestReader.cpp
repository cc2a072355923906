/*
 * Turns the bytes of a connection, in pieces of whatever size they arrive, into one HttpRequest at
 * a time. consume() goes from the head through a counted or chunked body to Complete, or to
 * Refused with a status and message, and returns how many bytes it used; the caller keeps the rest
 * and offers it again. head_, chunkLine_ and the counters carry a half-read line or body from one
 * call to the next. Once Complete or Refused, the reader takes nothing more until take() hands out
 * the request and resets it.
 */
#include "sealserver/http/HttpRequestReader.h"

#include <algorithm>
#include <cctype>

#include "core/Util.h"

namespace sealserver {
namespace {

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Field values may hold visible characters, blanks, tabs and bytes >= 0x80.
bool isFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // As a signed char, a byte from 0x80 up would be negative and count as a control character
        // below.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A line without its LF and an optional CR before it.
std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Decimal digits only, at most 15 of them (far above any body we take).
bool parseLength(std::string_view text, uint64_t& value) {
    // Fifteen digits stay below 10^15, so the sum cannot overflow 64 bits. A sign, a blank or a
    // list such as "5, 5" is refused as a non-digit.
    if (text.empty() || text.size() > 15) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The path of a request target: origin form "/a/b?q", or absolute form
// "http://host/a/b?q" as proxies send it.
std::optional<std::string> pathOf(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() > scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), target.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            const size_t slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    if (target.empty() || target.front() != '/') return std::nullopt;
    return std::string(target.substr(0, target.find_first_of("?#")));
}

}  // namespace

HttpRequestReader::HttpRequestReader(HttpRequestLimits limits) : limits_(limits) {}

size_t HttpRequestReader::consume(std::string_view input) {
    size_t taken = 0;
    if (state_ == State::Head) taken += consumeHead(input);
    // A head that ends within this input goes straight on to its body; a head still incomplete,
    // refused or without a body ends the call here.
    if (state_ != State::Body) return taken;
    input.remove_prefix(taken);
    if (chunked_) return taken + consumeChunked(input);
    // With 10 body bytes due and 14 at hand, 10 are taken; the other 4 belong to the next request
    // and stay with the caller.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, input.size()));
    appendBody(input.substr(0, piece));
    bodyLeft_ -= piece;
    if (bodyLeft_ == 0) state_ = State::Complete;
    return taken + piece;
}

size_t HttpRequestReader::consumeHead(std::string_view input) {
    size_t skipped = 0;
    // Blank lines before a request line are tolerated (some clients send
    // one after a body).
    if (head_.empty())
        while (skipped < input.size() && (input[skipped] == '\r' || input[skipped] == '\n')) ++skipped;
    input.remove_prefix(skipped);
    const size_t before = head_.size();
    // The empty line may be split between two calls, so the scan steps back two bytes. If 17 bytes
    // ended in "\n\r", the LF at index 15 is looked at again now that its last LF may have come.
    const size_t scanFrom = before >= 2 ? before - 2 : 0;
    // head_ grows to one byte past the limit at most: with a limit of 100 and 90 bytes held, 11
    // more are taken. That extra byte is what tells a head that is too long from one that just
    // fits.
    head_.append(input.substr(
        0, std::min(input.size(), limits_.maxHeadBytes + 1 - std::min(before, limits_.maxHeadBytes + 1))));
    size_t end = std::string::npos;
    for (size_t i = scanFrom; i < head_.size(); ++i) {
        if (head_[i] != '\n') continue;
        if (i + 1 < head_.size() && head_[i + 1] == '\n')
            end = i + 2;
        else if (i + 2 < head_.size() && head_[i + 1] == '\r' && head_[i + 2] == '\n')
            end = i + 3;
        if (end != std::string::npos) break;
    }
    if (end == std::string::npos) {
        if (head_.size() > limits_.maxHeadBytes)
            refuse(431,
                   "The request head is longer than " + std::to_string(limits_.maxHeadBytes) + " bytes.");
        return skipped + (head_.size() - before);
    }
    // Bytes behind the empty line were appended too; they are cut off here and left out of the
    // returned count, so that the caller feeds them again as body or next request.
    head_.resize(end);
    if (end > limits_.maxHeadBytes) {
        refuse(431, "The request head is longer than " + std::to_string(limits_.maxHeadBytes) + " bytes.");
        return skipped + (end - before);
    }
    parseHead(head_);
    return skipped + (end - before);
}

void HttpRequestReader::parseHead(std::string_view head) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < head.size();) {
        // A newline is found each time, since the head was cut right behind one. There are at
        // least two lines, so one remains for the request line after the empty one is dropped.
        const size_t newline = head.find('\n', start);
        lines.push_back(withoutLineEnd(head.substr(start, newline + 1 - start)));
        start = newline + 1;
    }
    lines.pop_back();  // the empty line that ends the head

    const std::string_view line = lines.front();
    const size_t firstBlank = line.find(' ');
    const size_t lastBlank = line.rfind(' ');
    // Two separate blanks are needed. Cutting at the first and the last leaves any further blank
    // inside the target, where the next check refuses it: "GET /a b HTTP/1.1" has the target "/a
    // b".
    if (firstBlank == std::string_view::npos || firstBlank == lastBlank)
        return refuse(400, "The request line is malformed.");
    const std::string_view method = line.substr(0, firstBlank);
    const std::string_view target = line.substr(firstBlank + 1, lastBlank - firstBlank - 1);
    const std::string_view version = line.substr(lastBlank + 1);
    if (!isToken(method) || target.empty() || target.find_first_of(" \t") != std::string_view::npos ||
        !isFieldValue(target))
        return refuse(400, "The request line is malformed.");
    if (version == "HTTP/1.1")
        request_.minorVersion = 1;
    else if (version == "HTTP/1.0")
        request_.minorVersion = 0;
    else if (version.substr(0, 5) == "HTTP/")
        return refuse(400, "Only HTTP/1.0 and HTTP/1.1 are spoken here.");
    else
        return refuse(400, "The request line is malformed.");
    const auto path = pathOf(target);
    if (!path) return refuse(400, "The request target must be a path starting with \"/\".");
    // Stored before the fields are checked, so that when a field is refused, request() already
    // tells the connection which method and path it is answering.
    request_.method = method;
    request_.path = *path;

    if (lines.size() - 1 > limits_.maxHeaderFields)
        return refuse(
            431, "The request has more than " + std::to_string(limits_.maxHeaderFields) + " header fields.");
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view field = lines[i];
        const size_t colon = field.find(':');
        // No blank before the colon, no folded continuation lines: both let
        // two parties read different fields from the same bytes.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon)) ||
            !isFieldValue(field.substr(colon + 1)))
            return refuse(400, "Header field " + std::to_string(i) + " of the request is malformed.");
        request_.headers.emplace_back(lowerCase(field.substr(0, colon)), trimmed(field.substr(colon + 1)));
    }

    std::optional<uint64_t> length;
    size_t transferEncodings = 0;
    for (const auto& [name, value] : request_.headers) {
        if (name == "content-length") {
            uint64_t parsed = 0;
            // A repeated field with the same number passes; two different numbers would leave the
            // end of the body open to dispute.
            if (!parseLength(value, parsed) || (length && *length != parsed))
                return refuse(
                    400, "The request's Content-Length is malformed or given twice with different values.");
            length = parsed;
        } else if (name == "transfer-encoding") {
            ++transferEncodings;
            // The whole value is compared, so a list such as "gzip, chunked" is refused below.
            chunked_ = lowerCase(value) == "chunked";
        }
    }
    if (transferEncodings > 0) {
        // With both present, two readers could disagree on where the body ends and so on where the
        // next request starts.
        if (length) return refuse(400, "A request must not carry both Content-Length and Transfer-Encoding.");
        if (transferEncodings > 1 || !chunked_ || request_.minorVersion == 0)
            return refuse(400, "Only the chunked transfer coding is accepted, given once, in HTTP/1.1.");
        state_ = State::Body;
        return;
    }
    // Checked before the reserve below, so that a length merely claimed cannot claim more memory
    // than the limit. A request with neither length nor chunks has no body and is complete at
    // once.
    if (length && *length > limits_.maxBodyBytes) return refuse(413, "Request body too large.");
    bodyLeft_ = length.value_or(0);
    if (bodyLeft_ > 0) request_.body.reserve(static_cast<size_t>(bodyLeft_));
    state_ = bodyLeft_ > 0 ? State::Body : State::Complete;
}

size_t HttpRequestReader::consumeChunked(std::string_view input) {
    size_t taken = 0;
    // A line of the chunk framing, gathered across calls; true once whole.
    auto gatherLine = [&](size_t limit) {
        const size_t newline = input.find('\n', taken);
        const size_t end = newline == std::string_view::npos ? input.size() : newline + 1;
        chunkLine_.append(input.substr(taken, end - taken));
        taken = end;
        // An unfinished line counts as well, so a line without an end is refused rather than
        // gathered on and on.
        if (chunkLine_.size() > limit) {
            refuse(400, "A line of the chunked body is too long.");
            return false;
        }
        return newline != std::string_view::npos;
    };
    while (state_ == State::Body && taken < input.size()) {
        switch (chunkStep_) {
            case ChunkStep::Size: {
                // False means either that the line goes on in the next input or that it was
                // refused. Both end the loop: all input is used up, or the state is no longer
                // Body.
                if (!gatherLine(1024)) break;
                std::string_view size = withoutLineEnd(chunkLine_);
                size = trimmed(size.substr(0, size.find(';')));
                chunkLeft_ = 0;
                // At most 15 hex digits keep the size below 2^60. "1A;x=y" is cut to "1A" and
                // gives 1 * 16 + 10 = 26.
                bool valid = !size.empty() && size.size() <= 15;
                for (char c : size) {
                    const int digit = Util::hexDigitValue(c);
                    valid = valid && digit >= 0;
                    chunkLeft_ = chunkLeft_ * 16 + static_cast<uint64_t>(std::max(digit, 0));
                }
                chunkLine_.clear();
                if (!valid) {
                    refuse(400, "A chunk size of the request body is malformed.");
                    return taken;
                }
                // Refused on the announced size, before any of the chunk's data is read.
                if (bodySize_ + chunkLeft_ > limits_.maxBodyBytes) {
                    refuse(413, "Request body too large.");
                    return taken;
                }
                // A chunk of size 0 has no data and marks the end of the chunks; only the trailer
                // follows.
                chunkStep_ = chunkLeft_ == 0 ? ChunkStep::Trailer : ChunkStep::Data;
                break;
            }
            case ChunkStep::Data: {
                const size_t piece =
                    static_cast<size_t>(std::min<uint64_t>(chunkLeft_, input.size() - taken));
                appendBody(input.substr(taken, piece));
                taken += piece;
                chunkLeft_ -= piece;
                if (chunkLeft_ == 0) chunkStep_ = ChunkStep::DataEnd;
                break;
            }
            case ChunkStep::DataEnd:
                // Two bytes are just enough for CRLF. The line must be empty, since the chunk's
                // data has already been counted off.
                if (!gatherLine(2)) break;
                if (!withoutLineEnd(chunkLine_).empty()) {
                    refuse(400, "A chunk of the request body overruns its size.");
                    return taken;
                }
                chunkLine_.clear();
                chunkStep_ = ChunkStep::Size;
                break;
            case ChunkStep::Trailer:
                if (!gatherLine(limits_.maxHeadBytes)) break;
                // Each line is limited on its own while it is gathered; this sum also bounds a
                // trailer of many short lines.
                trailerBytes_ += chunkLine_.size();
                if (trailerBytes_ > limits_.maxHeadBytes) {
                    refuse(431, "The request's trailer is too long.");
                    return taken;
                }
                // Trailer fields are read and ignored; an empty line ends the body.
                if (withoutLineEnd(chunkLine_).empty()) state_ = State::Complete;
                chunkLine_.clear();
                break;
        }
    }
    return taken;
}

void HttpRequestReader::appendBody(std::string_view data) {
    // Counted apart from request_.body, which does not grow when the body is not kept, so that the
    // limit on chunked bodies holds for those too.
    bodySize_ += data.size();
    if (keepBody_) request_.body.append(data);
}

// Returns void so that parseHead() can refuse and leave in one statement. The state set here is
// what stops the loops and any later consume().
void HttpRequestReader::refuse(int status, std::string message) {
    state_ = State::Refused;
    refusal_ = {status, std::move(message)};
}

// The request is moved out first, then a fresh reader with the same limits replaces everything, so
// that no flag, counter or half-read line reaches the connection's next request.
HttpRequest HttpRequestReader::take() {
    HttpRequest done = std::move(request_);
    *this = HttpRequestReader(limits_);
    return done;
}

}  // namespace sealserver
