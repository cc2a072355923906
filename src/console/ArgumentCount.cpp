/*
 * Counts the program's arguments without the debugger's flag and its value: "prog
 * -NSDocumentRevisionsDebugMode YES file" gives 2.
 */
#include "console/ArgumentCount.h"

#include <string_view>

int countDecidingArguments(int argc, const char* const* argv) {
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-NSDocumentRevisionsDebugMode" && i + 1 < argc) {
            ++i;  // skip its value too
            continue;
        }
        ++count;
    }
    return count;
}
