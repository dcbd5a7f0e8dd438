// Checks that every block file of a parse holds the bytes that a peer tool put
// at the block's addresses in its binary image.
//
//   check_blocks LIST TEMPDIR IMAGE
//
// LIST is what `parse_once ... --list` printed; IMAGE is a flat binary whose
// first byte is address 0 (objcopy -O binary and srec_cat -binary of a file
// whose lowest address is 0). Prints "same" and exits 0, or names the first
// block that differs and exits 1.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: check_blocks LIST TEMPDIR IMAGE\n");
        return 2;
    }
    bool ok = false;
    const std::vector<char> image = ReadAll(argv[3], ok);
    if (!ok) {
        std::printf("cannot read %s\n", argv[3]);
        return 1;
    }
    std::FILE* list = std::fopen(argv[1], "r");
    if (list == nullptr) {
        std::printf("cannot read %s\n", argv[1]);
        return 1;
    }
    char line[256];
    int blocks = 0;
    while (std::fgets(line, sizeof line, list) != nullptr) {
        int index = 0;
        std::uint64_t start = 0;
        std::int64_t bytes = 0;
        if (std::sscanf(line, "%d %" SCNu64 " %" SCNd64, &index, &start, &bytes) != 3) {
            continue;  // the result and seconds lines
        }
        const std::string path = std::string(argv[2]) + "/block" + std::to_string(index) + ".bin";
        const std::vector<char> block = ReadAll(path, ok);
        const bool inImage = start + static_cast<std::uint64_t>(bytes) <= image.size();
        if (!ok || block.size() != static_cast<std::size_t>(bytes) || !inImage ||
            !std::equal(block.begin(), block.end(), image.begin() + static_cast<long>(start))) {
            std::printf("block %d (%" PRId64 " bytes at 0x%" PRIX64 ") differs\n", index, bytes,
                        start);
            std::fclose(list);
            return 1;
        }
        ++blocks;
    }
    std::fclose(list);
    if (blocks == 0) {
        std::printf("no blocks listed\n");
        return 1;
    }
    std::printf("same\n");
    return 0;
}
