#!/bin/sh
# Makes the valid S-record files of this folder, which `flashblocks --check`
# must find clean (tests/flashblocks_check_test.cpp): firmware-like images
# whose sections are aligned to 16, 32 and 64 bytes, written by objcopy and
# srec_cat in the layouts real producers use. Needs binutils and srecord
# (Debian packages); run from anywhere, it writes beside itself.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sections of awkward sizes at aligned addresses: .text ends where .rodata's
# 64-byte alignment leaves a gap of 32 bytes (one 32-byte record), .rodata
# where .data's 32-byte alignment leaves 16 (one 16-byte record); .data has a
# short last record; .config lies far away.
cat >image.s <<'ASM'
    .section .text, "ax"
    .balign 32
text_start:
    .rept 13
    .byte 0x10,0x11,0x12,0x13,0x14,0x15,0x16,0x17,0x18,0x19,0x1a,0x1b,0x1c,0x1d,0x1e,0x1f
    .byte 0x20,0x21,0x22,0x23,0x24,0x25,0x26,0x27,0x28,0x29,0x2a,0x2b,0x2c,0x2d,0x2e,0x2f
    .endr
    .section .rodata, "a"
    .balign 64
    .rept 7
    .byte 0x30,0x31,0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x3a,0x3b,0x3c,0x3d,0x3e,0x3f
    .endr
    .section .data, "aw"
    .balign 32
    .rept 21
    .byte 0x40,0x41,0x42,0x43
    .endr
    .section .config, "a"
    .balign 16
    .ascii "CONFIG-0001"
ASM
cat >image.ld <<'LD'
SECTIONS {
    . = 0x08000000;
    .text : { *(.text) }
    .rodata : ALIGN(64) { *(.rodata) }
    .data : ALIGN(32) { *(.data) }
    . = 0x08040000;
    .config : { *(.config) }
    /DISCARD/ : { *(.note*) *(.comment) }
}
LD
as -o image.o image.s
ld --no-warn-rwx-segments -T image.ld -o image.elf image.o

# Low sections for 16-bit records (S1) and a boot area below 64 KiB.
cat >low.ld <<'LD'
SECTIONS {
    . = 0x1000;
    .text : { *(.text) }
    .rodata : ALIGN(64) { *(.rodata) }
    .data : ALIGN(32) { *(.data) }
    /DISCARD/ : { *(.note*) *(.comment) *(.config) }
}
LD
ld --no-warn-rwx-segments -T low.ld -o low.elf image.o

# objcopy names its output file in the S0 header: written here, then moved.
objcopy -O srec --srec-len=16 image.elf objcopy-len16.s19
objcopy -O srec --srec-len=32 image.elf objcopy-len32.s19
objcopy -O srec --srec-len=32 --srec-forceS3 low.elf objcopy-forceS3.s19
objcopy -O srec --srec-len=16 low.elf objcopy-s1.s19
cp objcopy-len16.s19 objcopy-len32.s19 objcopy-forceS3.s19 objcopy-s1.s19 "$here/"

objcopy -O binary -j .text -j .rodata -j .data image.elf flash.bin
objcopy -O binary -j .config image.elf config.bin
srec_cat flash.bin -binary -offset 0x08000000 config.bin -binary -offset 0x08040000 \
    -execution-start-address=0x08000000 -o "$here/srec_cat-len32.s19" -address-length=4 \
    -output-block-size=32
srec_cat "$here/objcopy-len16.s19" -o "$here/srec_cat-reblocked.s19" -address-length=4 -output-block-size=16
srec_cat "$here/objcopy-s1.s19" -o "$here/srec_cat-s2.s19" -address-length=3 -output-block-size=32
# Records aligned to their length, with a short first one.
srec_cat flash.bin -binary -offset 0x08000004 -execution-start-address=0x08000004 \
    -o "$here/srec_cat-aligned.s19" -address-length=4 -output-block-size=32 \
    -output-block-alignment

# A producer that writes S1 below 64 KiB and S3 above: the low image in S1,
# then the 32-bit one in S3, under one header and one end record.
srec_cat "$here/objcopy-s1.s19" -o low.s19 -address-length=2 -output-block-size=16
srec_cat "$here/objcopy-len16.s19" -o high.s19 -address-length=4 -output-block-size=32
{
    grep '^S0' low.s19
    grep '^S1' low.s19
    grep '^S3' high.s19
    grep '^S7' high.s19
} >"$here/mixed-s1-s3.s19"

# Descending addresses: the data records of objcopy-len32.s19 in reverse.
{
    grep '^S0' "$here/objcopy-len32.s19"
    grep '^S3' "$here/objcopy-len32.s19" | tac
    grep '^S7' "$here/objcopy-len32.s19"
} >"$here/descending.s19"

# The header given twice, and 16- and 32-byte lines mixed: two files' data
# under two headers, the first's in 16-byte records, the second's in 32.
objcopy -O srec --srec-len=16 -j .text image.elf text16.s19
objcopy -O srec --srec-len=32 -j .rodata -j .data -j .config image.elf rest32.s19
{
    grep '^S0' text16.s19
    grep '^S3' text16.s19
    grep '^S0' rest32.s19
    grep '^S3' rest32.s19
    grep '^S7' rest32.s19
} >"$here/two-headers-mixed-lengths.s19"

# A monitor's image in S2 records of 16 bytes as a producer writes it that
# leaves out the records holding only 0xFF (erased flash): the image of a
# 2 KiB HCS12 serial monitor's shape, code and tables in erased space, so
# that gaps of one and of two records open inside the run where its records
# were 0xFF alone; the records on either side are mostly 0xFF.
srec_cat -generate 0x0FF800 0x0FF8A3 -repeat-data 0x18 0x0B 0x80 0x00 0x3C 0xCF 0x0F 0xFF 0x4C \
    0x01 0xC0 0x87 0x05 -generate 0x0FF8A3 0x0FF8DC -constant 0xFF -generate 0x0FF8DC 0x0FF93A \
    -repeat-data 0xF8 0x00 0xF8 0x10 0xF8 0x20 0x4A 0x03 -generate 0x0FF93A 0x0FF955 -constant 0xFF \
    -generate 0x0FF955 0x0FF9A0 -repeat-string "HCS12 monitor" -generate 0x0FFFF0 0x100000 \
    -repeat-data 0xF8 0x00 -o - -address-length=3 -output-block-size=16 -header "HCS12 monitor" \
    -execution-start-address=0x0FF800 -disable=data-count |
    grep -v -E '^S214.{6}F{32}..$' >"$here/hcs12-erased-left-out.s19"
