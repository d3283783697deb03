#include "quarvel-host/Messages.h"

#include <cstdio>

void ReportError(const std::string& message)
{
    std::fprintf(stderr, "quarvel-host: %s\n", message.c_str());
}

std::string CodePointName(uint32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}
