# Sourced by the steps that look at a Windows file's import table
# (scripts/test.d/20-windows, 25-windows-tool, 26-package). Gives them
#   check_imports FILE   fails unless FILE imports exactly the README's list:
#                        KERNEL32.dll and msvcrt.dll for both DLLs, and
#                        bcrypt.dll besides for flashblocks.exe (SHA-256 for
#                        --hash); prints that list otherwise.
# An import table that cannot be read, or reads as empty, fails too: a file
# that imports nothing is no build of this project. No Universal CRT
# (ucrtbase.dll, api-ms-win-crt-*.dll): the DLLs and the tool must run on a
# Windows without it. The caller defines fail MESSAGE (scripts/lib/wine.sh).

# The imports FILE may have, in the order check_imports lists them.
imports_allowed() {
  case "$(basename "$1")" in
    flashblocks.exe) echo "bcrypt.dll KERNEL32.dll msvcrt.dll" ;;
    *) echo "KERNEL32.dll msvcrt.dll" ;;
  esac
}

check_imports() {
  local file="$1" dump imports allowed
  allowed="$(imports_allowed "$file")"
  # The 64-bit objdump reads 32-bit PE files as well.
  dump="$(x86_64-w64-mingw32-objdump -p "$file")" || fail "$file: objdump cannot read its headers"
  imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | LC_ALL=C sort -f | xargs)"
  [ -n "$imports" ] || fail "$file: its import table reads as empty"
  # DLL names are compared without regard to case, as Windows loads them.
  [ "${imports,,}" = "${allowed,,}" ] ||
    fail "$file imports $imports; only $allowed are allowed"
  echo "$file: imports $imports"
}
