// The messages quarvel-host writes on standard error: one line each, starting
// "quarvel-host: ".
#pragma once

#include <initializer_list>
#include <string>

// Writes "quarvel-host: ", the parts one after the other, and a line break
// on standard error. A control character is shown escaped (\n, \t, \xHH), so
// that a message stays one line whatever a path, an argument or a plug-in's
// text holds. Allocates nothing and calls write(2) alone, so that a
// terminate or signal handler can use it too; a null part is left out.
void WriteMessage(std::initializer_list<const char*> parts) noexcept;

// One message of one part.
void ReportError(const char* message) noexcept;
inline void ReportError(const std::string& message) noexcept { ReportError(message.c_str()); }
