// The shared block check (blocks_check.h) for the GoogleTest suites, on the
// library linked into the test program: each mismatch is a failure of its own.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "blocks_check.h"
#include "flashfile/flashfile.h"

inline const EntryPoints kLinkedLibrary{&ParseFlashFile, &GetBlockNum, &GetAllByteNumber,
                                        &GetBlockByteNumber, &GetBlockStartAddress};

inline void ExpectNoMismatches(const std::vector<std::string>& mismatches) {
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
}

// The linked library's queries answer with `blocks`, the blocks of its last
// ".s19" parse, and each block file holds its block's bytes.
inline void ExpectBlocks(const std::vector<ExpectedBlock>& blocks) {
    ExpectNoMismatches(CheckQueries(kLinkedLibrary, {Answers::kBlocks, blocks}));
    ExpectNoMismatches(CheckBlockFiles(blocks));
}
