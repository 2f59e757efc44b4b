#!/usr/bin/env bash
# kit --help, --version and kit error: output and exit codes.
set -u
kit=$1
. "$(dirname "$0")/check_lib.bash"
check help 0 "usage: kit" "$kit" --help
check version 0 "kit 1." "$kit" --version
check no-command 2 "Try 'kit --help'" "$kit"
check unknown 2 "unknown command" "$kit" frobnicate
check errno-code 0 "errno ENOENT" "$kit" error 17007
check system-code 0 "FILE_NOT_FOUND" "$kit" error 2
check hex-code 0 "17058: " "$kit" error 0x42a2
check timeout-code 0 "timed out" "$kit" error 17058
check mfs-range 0 "memory file system" "$kit" error 19801
check bad-code 2 "CODE must be a number" "$kit" error 12x
check missing-code 2 "a CODE is required" "$kit" error
check error-help 0 "usage: kit error CODE" "$kit" error --help
finish
