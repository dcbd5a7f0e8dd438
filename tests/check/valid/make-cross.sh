#!/bin/sh
# Makes the valid S-record files of cross/ beside this script, which
# `flashblocks --check` must find clean (tests/flashblocks_check_test.cpp),
# with the producers real projects use: objcopy of the cross binutils (ARM,
# AVR, m68k, PowerPC, RISC-V, SuperH, Z80, 68HC11, 68HCS12) from small firmwares (a
# vector table, .data loaded after .rodata, text aligned to 4 or 256), with
# the record lengths and options of objcopy; sdcc's own output for the
# targets whose files are S-records (hc08, s08) and objcopy's of its Intel
# hex for mcs51, z80 and stm8; and srec_cat with its options.
#
# Needs `scripts/deps cross`; the files are committed, so no test needs the
# toolchains. Run from anywhere; it rewrites cross/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$here/cross
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$work"

# objcopy names its output file in the S0 header: each is written here, then moved.

# ---- a firmware in C for ARM (newlib's memcpy) and AVR (avr-libc's vectors)

cat >fw.c <<'C'
#include <string.h>
typedef void (*handler)(void);
const char message[] = "firmware of a test, with .rodata of an awkward length";
static const unsigned short table[37] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
volatile unsigned char counter = 7;
int values[5] = {10, 20, 30, 40, 50};
char buffer[64];
int main(void) {
    memcpy(buffer, message, sizeof buffer < sizeof message ? sizeof buffer : sizeof message);
    for (;;) {
        counter += (unsigned char)(table[counter % 37] + values[counter % 5]);
    }
}
C
cat >arm-start.c <<'C'
extern int main(void);
extern unsigned int _sidata, _sdata, _edata, _sbss, _ebss, _estack;
void reset(void) {
    unsigned int *from = &_sidata, *to = &_sdata;
    while (to < &_edata) *to++ = *from++;
    for (to = &_sbss; to < &_ebss;) *to++ = 0;
    main();
}
void fault(void) { for (;;) {} }
__attribute__((section(".vectors"))) const void *vectors[16] = {
    &_estack, reset, fault, fault, fault, fault, fault, 0, 0, 0, 0, fault, fault, 0, fault, fault};
C
# .data loaded right after .rodata (AT>), text aligned to ALIGN.
arm_ld() {
    cat <<LD
MEMORY { flash (rx) : ORIGIN = $1, LENGTH = 256K  ram (rwx) : ORIGIN = 0x20000000, LENGTH = 32K }
_estack = 0x20008000;
SECTIONS {
    .vectors : { KEEP(*(.vectors)) } >flash
    .text : ALIGN($2) { *(.text*) } >flash
    .rodata : ALIGN(4) { *(.rodata*) } >flash
    _sidata = LOADADDR(.data);
    .data : { _sdata = .; *(.data*) _edata = .; } >ram AT>flash
    .bss : { _sbss = .; *(.bss*) *(COMMON) _ebss = .; } >ram
    /DISCARD/ : { *(.ARM.*) *(.comment) }
}
LD
}
for cpu in cortex-m0 cortex-m4; do
    for align in 4 256; do
        arm_ld 0x08000000 $align >arm.ld
        arm-none-eabi-gcc -mcpu=$cpu -mthumb -Os -ffreestanding -nostartfiles -specs=nano.specs \
            -T arm.ld -o arm.elf fw.c arm-start.c
        for len in 16 32 64; do
            arm-none-eabi-objcopy -O srec --srec-len=$len arm.elf "arm-$cpu-align$align-len$len.s19" && mv "arm-$cpu-align$align-len$len.s19" "$out/"
        done
    done
done
arm_ld 0x00000000 4 >arm.ld
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostartfiles -specs=nano.specs -T arm.ld \
    -o arm-low.elf fw.c arm-start.c
for len in 1 7 33 255; do
    arm-none-eabi-objcopy -O srec --srec-len=$len arm-low.elf "arm-low-len$len.s19" && mv "arm-low-len$len.s19" "$out/"
done
arm-none-eabi-objcopy -O srec --srec-forceS3 arm-low.elf "arm-low-forceS3.s19" && mv "arm-low-forceS3.s19" "$out/"
arm-none-eabi-objcopy -O srec --gap-fill=0xFF arm-low.elf "arm-low-gap-fill.s19" && mv "arm-low-gap-fill.s19" "$out/"

for mcu in atmega328p atmega2560 attiny85; do
    avr-gcc -mmcu=$mcu -Os -o avr.elf fw.c
    avr-objcopy -O srec -R .eeprom avr.elf "avr-$mcu.s19" && mv "avr-$mcu.s19" "$out/"
    avr-objcopy -O srec -R .eeprom --srec-len=32 avr.elf "avr-$mcu-len32.s19" && mv "avr-$mcu-len32.s19" "$out/"
done

# ---- data sections for the other binutils: text, rodata and data of awkward
# lengths, the data loaded after the rodata, a vector table far away

cat >image.s <<'ASM'
    .section .vectors, "a"
    .byte 0x00,0x00,0x10,0x00, 0x00,0x00,0x10,0x40, 0x00,0x00,0x10,0x80, 0x00,0x00,0x10,0xC0
    .section .text, "ax"
    .rept 45
    .byte 0x4E,0x71,0x60,0xFE,0x20,0x3C,0x12,0x34,0x56,0x78,0x4E,0x75
    .endr
    .section .rodata, "a"
    .ascii "a table of constants, 41 characters long."
    .section .data, "aw"
    .rept 13
    .byte 0xA5,0x5A,0xC3
    .endr
ASM
gnu_ld() {
    cat <<LD
SECTIONS {
    . = $1;
    .vectors : { *(.vectors) }
    . = $2;
    .text : ALIGN($3) { *(.text) }
    .rodata : ALIGN(4) { *(.rodata) }
    .data $4 : AT(ADDR(.rodata) + SIZEOF(.rodata)) { *(.data) }
    /DISCARD/ : { *(.comment) *(.note*) *(.riscv.*) *(.gnu.*) }
}
LD
}
for arch in m68k-linux-gnu powerpc-linux-gnu riscv64-linux-gnu sh4-linux-gnu; do
    name=${arch%%-*}
    "$arch-as" -o image.o image.s
    gnu_ld 0x0 0x400 4 0x20000000 >image.ld
    "$arch-ld" -T image.ld -o image.elf image.o
    gnu_ld 0x00FFFF00 0x01000000 256 0x00400000 >image.ld
    "$arch-ld" -T image.ld -o image-high.elf image.o
    for len in 16 32 48; do
        "$arch-objcopy" -O srec --srec-len=$len image.elf "$name-len$len.s19" && mv "$name-len$len.s19" "$out/"
    done
    "$arch-objcopy" -O srec image-high.elf "$name-high.s19" && mv "$name-high.s19" "$out/"
    "$arch-objcopy" -O srec --srec-forceS3 --srec-len=20 image.elf "$name-forceS3.s19" && mv "$name-forceS3.s19" "$out/"
done
# 16-bit address spaces.
for arch in z80-unknown-coff m68hc11; do
    name=${arch%%-*}
    "$arch-as" -o image.o image.s 2>/dev/null
    # Sections one after the other, the data far up (COFF pads sections,
    # which a load address right after .rodata would overlap).
    gnu_ld 0x0 0x100 4 0x8000 | sed 's/ : AT(.*)) {/ : {/' >image.ld
    "$arch-ld" -T image.ld -o image.elf image.o
    for len in 16 32; do
        "$arch-objcopy" -O srec --srec-len=$len image.elf "$name-len$len.s19" && mv "$name-len$len.s19" "$out/"
    done
done

# ---- sdcc's own output (.s19 through its linker, or packihx's Intel hex
# turned into S-records by srec_cat where it writes no S-records itself)

cat >small.c <<'C'
const char message[] = "sdcc firmware";
unsigned char counter = 3;
unsigned int values[4] = {1, 2, 3, 4};
void main(void) {
    unsigned char i;
    for (i = 0; i < sizeof message; ++i) {
        counter += message[i] + values[i & 3];
    }
}
C
for target in hc08 s08; do
    sdcc -m$target --out-fmt-s19 -o sdcc-$target.s19 small.c >/dev/null
    cp sdcc-$target.s19 "$out/sdcc-$target.s19"
done
# Intel hex from sdcc's linker, whose records come out of order (srec_cat
# warns "not in strictly ascending order"), turned into S-records by objcopy.
for target in mcs51 z80 stm8 ds390; do
    if ! sdcc -m$target -o sdcc-$target.ihx small.c >sdcc.log 2>&1; then
        echo "make-cross.sh: sdcc -m$target cannot link this firmware; skipped" >&2
        continue
    fi
    objcopy -I ihex -O srec sdcc-$target.ihx "sdcc-$target.s19" && mv "sdcc-$target.s19" "$out/"
done

# ---- an HCS12 monitor (68HCS12 binutils) in S2 records of 16 bytes, its
# code, tables and strings padded with 0xFF and placed at fixed addresses in
# erased space, as a monitor's linker file places them: gaps of two and of
# one record open inside the run, between 0xFF bytes

cat >monitor.s <<'ASM'
    .section .monitor, "ax"
start:
    lds #0x3FFF
    movb #0x80, 0x0B
    ldaa #0x03
loop:
    ldab 0xCC
    bitb #0x20
    beq loop
    ldaa 0xCF
    staa 0x0100
    ldx #0x0100
    ldy #0xF900
    movw 2,x+, 2,y+
    dbne a, loop
    jmp start
    .rept 11
    ldd #0x1234
    std 0x0200
    .endr
    .fill 0xF8B0 - 0xF800 - (. - start), 1, 0xff
    .section .tables, "a"
    .fill 12, 1, 0xff
    .word 0xF800, 0xF810, 0xF820, 0xF830, 0xF840, 0xF850
    .ascii "S-record loader"
    .byte 0x00
    .fill 0xF930 - 0xF8D0 - 12 - 12 - 16, 1, 0xff
    .section .strings, "a"
    .fill 9, 1, 0xff
    .ascii "HCS12 monitor"
    .fill 10, 1, 0xff
    .section .vectors, "a"
    .word 0xF800, 0xF800, 0xF800, 0xF800, 0xF800, 0xF800, 0xF800, 0xF800
ASM
cat >monitor.ld <<'LD'
SECTIONS {
    .monitor 0xF800 : AT(0x0FF800) { *(.monitor) }
    .tables 0xF8D0 : AT(0x0FF8D0) { *(.tables) }
    .strings 0xF940 : AT(0x0FF940) { *(.strings) }
    .vectors 0xFFF0 : AT(0x0FFFF0) { *(.vectors) }
    /DISCARD/ : { *(.comment) *(.note*) }
}
LD
m68hc11-as -m68hcs12 -o monitor.o monitor.s
m68hc11-ld -m m68hc12elf -T monitor.ld -o monitor.elf monitor.o
m68hc11-objcopy -O srec --srec-len=16 monitor.elf hcs12-monitor.s19 && mv hcs12-monitor.s19 "$out/"

# ---- srec_cat

arm-none-eabi-objcopy -O binary arm-low.elf flash.bin
srec() { srec_cat flash.bin -binary "$@"; }
for len in 14 46 80 255; do
    srec -o "$out/srec_cat-line$len.s19" -line-length=$len
done
for obs in 1 5 16 33 251; do
    srec -o "$out/srec_cat-obs$obs.s19" -output-block-size=$obs
done
for al in 2 3 4; do
    srec -offset 0x100 -o "$out/srec_cat-address$al.s19" -address-length=$al
done
srec -o "$out/srec_cat-data-count.s19" -enable=data-count
# (An S6 count takes more than 65,535 records, no small file: the 80 MB file
# of bench/check_vs_plain.sh, srec_cat's, ends with one.)
srec -o "$out/srec_cat-crlf.s19" -crlf
srec -o "$out/srec_cat-no-header.s19" -disable=header
srec -offset 0x08000000 -o "$out/srec_cat-start.s19" -execution-start-address=0x08000100
srec -o "$out/srec_cat-data-only.s19" -data-only
srec -fill 0xFF 0 0x800 -o "$out/srec_cat-fill.s19"
srec -crop 0x40 0x1F3 -o "$out/srec_cat-crop.s19"
srec -exclude 0x100 0x180 -exclude 0x201 0x203 -o "$out/srec_cat-exclude.s19"
srec_cat -generate 0x1000 0x1100 -constant 0x55 -generate 0x1180 0x11A3 -repeat-data 1 2 3 \
    -o "$out/srec_cat-generate.s19" -obs=16
# A file in descending order of its parts, by design.
srec_cat flash.bin -binary -crop 0x200 0x400 -offset 0x1000 flash.bin -binary -crop 0 0x200 \
    -o - | tail -n +2 | sed '$d' | awk '{ a[NR] = $0 } END { for (i = NR; i > 0; i--) print a[i] }' \
    >"$out/srec_cat-descending.s19"
echo "made $(ls "$out" | wc -l) files in cross/"
