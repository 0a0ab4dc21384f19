#!/bin/sh
# Stands for the engine inside the remote-support runner: asks the runner's method channel each
# call line of the file $ENGINE_CALLS and appends each answer line to $ENGINE_ANSWERS. Writes its
# process id to $ENGINE_PID first, then stays until it is ended.
echo $$ > "$ENGINE_PID"
if [ -n "$ENGINE_CALLS" ]; then
  while IFS= read -r call <&3; do
    printf '%s\n' "$call"
    IFS= read -r answer
    printf '%s\n' "$answer" >> "$ENGINE_ANSWERS"
  done 3< "$ENGINE_CALLS"
fi
exec sleep 3600
