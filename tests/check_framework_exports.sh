#!/bin/sh
# The stand-in framework exports the host's declarations and, of the
# stand-in's own (namespace standin), only the plain session and registry a
# host program runs on and the hook that the test controls install: no test
# control. Every name of namespace standin that an export mentions must be
# one of these.
set -eu
library="$1"
allowed="standin::FactoryRegistry
standin::InstallFrameworkHook
standin::RegisteredImplementation
standin::Session
standin::SetExecutionContextSession"

exports=$(nm -D -C --defined-only "$library")
if ! printf '%s\n' "$exports" | grep -qF 'Q7Memory::RTLCompatibleNewDelegate('; then
    echo "no host allocator among the exports of $library" >&2
    exit 1
fi
names=$(printf '%s\n' "$exports" | grep -o 'standin::[A-Za-z_][A-Za-z0-9_]*' | sort -u)
others=$(printf '%s\n' "$names" | grep -vxF "$allowed" || true)
if [ -n "$others" ]; then
    echo "$library exports names of the stand-in beyond its session, registry and hook:" >&2
    printf '%s\n' "$exports" | grep -F "$others" | sed 's/^[^ ]* [^ ]* /  /' >&2
    exit 1
fi
echo "stand-in names exported:" $names
