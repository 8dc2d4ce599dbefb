#!/bin/sh
# Stands in for a cross build's emulator in the tests of the programs that start programs: notes
# the command it was handed in the file $OSTREC_EMULATOR_LOG, then runs it. The words after this
# script in OSTREC_EMULATOR (the build's own emulator, if any) come first in that command.
printf '%s\n' "$*" >>"$OSTREC_EMULATOR_LOG"
exec "$@"
