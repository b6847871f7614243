#!/usr/bin/env bash
# The engine library exports its interface and nothing else: every dynamic
# symbol it defines belongs to what the header folder (the second argument,
# recorder/api) marks OSTREL_API - a marked class's members, type information
# and virtual table, a marked function, or a marked member of a record - and
# none of its internals or of the template instances of the libraries it uses
# (Boost.Asio's service ids, Boost.System's categories, the standard
# library's containers).
set -euo pipefail
lib=$1
api=$2
defined=$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)
symbols=$(grep 'orvale::' <<<"$defined" || true)
status=0
for fn in LOG_INIT LOG_SET_LEVEL LOG_ADD_CONSOLE_OUT LOG_ADD_VS_DEBUG_OUT LOG_ADD_FILE_OUT SetDebugLogger \
          'MediaRecorder::MediaRecorder' 'MediaRecorder::~MediaRecorder' 'media_drive_s::ToString' \
          'MediaRecorder::Initialize' 'MediaRecorder::Finalize' 'MediaRecorder::GetMediaDrive' \
          'MediaRecorder::GetMediaChannel' 'MediaRecorder::getARB' 'MediaRecorder::RequestBookmark' \
          'MediaRecorder::getRaidChecker' 'MediaRecorder::CreateRecorder' 'MediaRecorder::DeleteChannel' \
          'MediaRecorder::ChangeTrackId' 'MediaRecorder::GetExpectedRetention' \
          'MediaRecorder::CreateArbRecorder' \
          'MediaRecorder::CreateTrackSearcher' 'MediaRecorder::CreateCalendarSearcher' \
          'MediaRecorder::CreateTimelineSearcher' 'MediaRecorder::DeleteTimelineSearcher' \
          'MediaRecorder::CreateForensicSearcher' 'MediaRecorder::DeleteForensicSearcher' \
          'MediaRecorder::CreatePlaybackMedia' 'MediaRecorder::GetPlaybackMedia' \
          'MediaRecorder::DeletePlaybackMedia' 'MediaRecorder::OpenMedia' \
          'MediaRecorder::ControlMedia'; do
  if ! grep -q "orvale::recorder::$fn" <<<"$symbols"; then
    echo "missing export: orvale::recorder::$fn"; status=1
  fi
done
internal=$(grep -E 'orvale::(common|platform)::|MediaRecorderImpl|Concurrent' <<<"$symbols" || true)
if [ -n "$internal" ]; then
  echo "internal symbols exported:"; echo "$internal"; status=1
fi

# What the headers mark, as prefixes of demangled names: a marked class
# (`class OSTREL_API Name`) gives its members, its type information and its
# virtual table; a marked function gives itself, inside the record it is
# declared in when indented there.
prefixes=$(awk '
  /^(struct|class) [A-Za-z_][A-Za-z_0-9]*/ { record = $2 }
  /^class OSTREL_API / {
    name = $3; sub(/[^A-Za-z_0-9].*/, "", name)
    print "orvale::recorder::" name "::"
    print "typeinfo for orvale::recorder::" name
    print "typeinfo name for orvale::recorder::" name
    print "vtable for orvale::recorder::" name
    next
  }
  /OSTREL_API [^(]*\(/ {
    head = $0; sub(/\(.*/, "", head); n = split(head, words, /[ \t*&]+/); name = words[n]
    if ($0 ~ /^[ \t]/) name = record "::" name
    print "orvale::recorder::" name "("
    print "orvale::recorder::" name "[abi:"
  }' "$api"/*.h)
if [ -z "$prefixes" ]; then
  echo "no OSTREL_API declaration found in $api"; exit 1
fi
outside=""
while IFS= read -r symbol; do
  known=0
  while IFS= read -r prefix; do
    if [[ "$symbol" == "$prefix"* ]]; then known=1; break; fi
  done <<<"$prefixes"
  [ $known -eq 1 ] || outside+="$symbol"$'\n'
done <<<"$defined"
if [ -n "$outside" ]; then
  echo "exported beyond the interface of $api:"
  printf '%s' "$outside"; status=1
fi
[ $status -eq 0 ] && echo "exports ok: $(wc -l <<<"$defined") symbols, all of the interface"
exit $status
