# Writes n bytes of deterministic noise that deflate cannot shrink (the floppy medium's sample data
# file). Park-Miller generator: exact in awk's doubles, the same bytes on every machine; run it in
# the C locale so that %c writes single bytes.
#   LC_ALL=C awk -v n=BYTES -v out=FILE -f noise.awk
BEGIN {
  s = 20011999
  for (i = 0; i < n; i++) {
    s = (s * 16807) % 2147483647
    printf "%c", int(s / 8388608) > out
  }
}
