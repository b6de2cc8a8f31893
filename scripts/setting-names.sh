#!/bin/sh
# Where a setting's element name stands outside the table of settings:
# files besides engine/config/VLSettings.cpp that spell a row's path, and
# section objects, forms or the installer that spell a nested row's own
# element name. Lists and the print are read and written by hand.
cd "$(dirname "$0")/.."
for p in $(grep -o '\.path = "[^"]*"' engine/config/VLSettings.cpp | sed 's/.*"\(.*\)"/\1/'); do
    files=$(git grep -l "\"$p\"" -- engine VLMMC installer platform | grep -v '^engine/config/VLSettings.cpp$' | tr '\n' ' ')
    [ -n "$files" ] && echo "$p: $files"
    leaf=${p##*/}
    if [ "$leaf" != "$p" ]; then
        files=$(git grep -l "\"$leaf\"" -- 'VLMMC/*Obj.*' VLMMC/forms installer | tr '\n' ' ')
        [ -n "$files" ] && echo "$p (as \"$leaf\"): $files"
    fi
done
