// The test program's global operator new, which can be told to fail: while
// refused, every allocation through it throws std::bad_alloc.
#pragma once

void RefuseNew(bool refused);
