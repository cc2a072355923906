#include "command/Output.h"

void Output::result(const nlohmann::json& record, const std::string& human) {
    if (mode_.json) {
        // Invalid UTF-8 in a file name must not end the run: it is replaced.
        out_ << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
    } else if (!mode_.quiet) {
        out_ << human << '\n' << std::flush;
    }
}

void Output::note(const std::string& line) {
    if (mode_.quiet) return;
    out_.flush();
    err_ << line << '\n' << std::flush;
}

void Output::error(const std::string& line) {
    out_.flush();
    err_ << line << '\n' << std::flush;
}
