// The five entry points a CAPL script reaches through the host, and the
// process-wide state they share.
#pragma once

#include <cstdint>

#include "flashfile/state.h"
#include "platform/platform.h"

extern "C" {

// Tests that the path can be read, classifies it by its extension and, for
// ".s19", extracts its blocks into ..\Temp. Returns the number of blocks, the
// stored block number for ".hex", or a negative result code.
TAVREL_EXPORT std::int32_t TAVREL_CALL ParseFlashFile(const char* filePath) noexcept;

// The result of the last ".s19" parse.
TAVREL_EXPORT std::int32_t TAVREL_CALL GetBlockNum() noexcept;

// Data bytes of all blocks (modulo 2^32), or -100 after ".hex", -1 without S19 data.
TAVREL_EXPORT std::int32_t TAVREL_CALL GetAllByteNumber() noexcept;

// Data bytes of one block, or -100 after ".hex", -1 without S19 data or for an
// index outside the last parse's blocks.
TAVREL_EXPORT std::int32_t TAVREL_CALL GetBlockByteNumber(std::int32_t blockIndex) noexcept;

// Start address of one block, or 2^64 - 100 after ".hex", 2^64 - 1 without S19
// data or for an index outside the last parse's blocks.
TAVREL_EXPORT std::uint64_t TAVREL_CALL GetBlockStartAddress(std::int32_t blockIndex) noexcept;

}  // extern "C"
