// The messages quarvel-host writes on standard error.
#pragma once

#include <cstdint>
#include <string>

// Writes "quarvel-host: MESSAGE" and a line break on standard error.
void ReportError(const std::string& message);

// "U+XXXX": at least four upper-case hex digits.
std::string CodePointName(uint32_t c);
