#include "flashfile/state.h"

FileType fileType = FileType::None;
std::int32_t blockNum = 0;
std::int32_t blockCount = 0;
BlockInfo blockTable[kMaxBlocks] = {};
