// The exit statuses of quarvel-host.
#pragma once

// Some characters are outside the ruby table.
constexpr int kExitOutsideTable = 1;
// A usage error, bad input, a plug-in that cannot be loaded or fails, memory
// that runs out, output that cannot be written.
constexpr int kExitError = 2;
