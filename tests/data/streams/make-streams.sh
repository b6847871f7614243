#!/bin/sh
# Makes the camera streams of the read-back tests, once, by hand: each an
# Annex B elementary stream with an access unit delimiter before every
# picture (so a reader splits it at those), in decode order, and beside it a
# list of the pictures' presentation times in milliseconds, one line a
# picture in the same order, "K" after a key frame. The suite reads only
# these files; ffmpeg (Debian's package) is needed only to make them anew.
#
#   tests/data/streams/make-streams.sh [output folder]
set -eu
out=${1:-$(dirname "$0")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name codec seconds rate gop(frames) b-frames open(1/0)
make_stream() {
    name=$1 codec=$2 seconds=$3 rate=$4 gop=$5 bframes=$6 open=$7
    if [ "$codec" = h264 ]; then
        enc="-c:v libx264 -preset veryfast -x264-params open-gop=$open:scenecut=0"
        aud=h264_metadata=aud=insert format=h264
    else
        enc="-c:v libx265 -preset veryfast -x265-params open-gop=$open:scenecut=0:log-level=error"
        aud=hevc_metadata=aud=insert format=hevc
    fi
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=96x64:rate=$rate" \
        -t "$seconds" $enc -crf 45 -g "$gop" -keyint_min "$gop" -bf "$bframes" \
        -bsf:v "$aud" "$tmp/$name.mkv"
    ffmpeg -hide_banner -loglevel error -y -i "$tmp/$name.mkv" -c copy -f "$format" \
        "$out/$name.$codec"
    # Times from 0, in decode order.
    ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 \
        "$tmp/$name.mkv" | awk -F, '{ printf "%d%s\n", $1, index($2, "K") ? " K" : "" }' \
        >"$out/$name.pts"
}

make_stream h264-closed-gop1s-b2 h264 12 30 30 2 0
make_stream h264-open-gop1.2s-b2 h264 12 30 36 2 1
make_stream h265-open-gop2s-b4 h265 12 30 60 4 1
make_stream h265-closed-gop4s-b3 h265 14 25 100 3 0
make_stream h264-open-gop10s-b3 h264 24 15 150 3 1
