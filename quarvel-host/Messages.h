// The messages quarvel-host writes on standard error: one line each, starting
// "quarvel-host: ".
#pragma once

#include <initializer_list>
#include <string>

// Writes "quarvel-host: ", the parts one after the other, and a line break
// on standard error. The parts are read together as UTF-8, so a character
// may be split between two of them. Each byte of a control character (C0,
// DEL and C1, U+0080..U+009F), of a bidirectional embedding, override or
// isolate (U+202A..U+202E, U+2066..U+2069) and each byte that is not part of
// valid UTF-8 is shown as \xHH, with \n and \t for a line break and a tab,
// so that a message stays one line, and steers no terminal, whatever a path,
// an argument or a plug-in's text holds; other text passes as it is.
// Allocates nothing and calls write(2) alone, so that a terminate or signal
// handler can use it too; a null part is left out.
void WriteMessage(std::initializer_list<const char*> parts) noexcept;

// One message of one part.
void ReportError(const char* message) noexcept;
inline void ReportError(const std::string& message) noexcept { ReportError(message.c_str()); }
