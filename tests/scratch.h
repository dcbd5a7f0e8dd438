// A fresh scratch folder for one test: the test runs in <scratch>/work, so the
// library's ../Temp lands in <scratch>/Temp, which the test owns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class ScratchTest : public ::testing::Test {
protected:
    // The test runs in the folder made here, so a relative path in a test body resolves inside
    // <scratch>/work. TearDown goes back to the folder saved in previous_.
    void SetUp() override {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("tavrel-" + std::to_string(random()));
            // create_directory returns false when the name is already taken, so a folder left by
            // another run is not reused; the loop then draws a new number, up to 100 times.
            if (fs::create_directory(candidate)) {
                root_ = candidate;
            }
        }
        ASSERT_FALSE(root_.empty());
        fs::create_directory(root_ / "work");
        fs::current_path(root_ / "work");
    }

    void TearDown() override {
        // The process has to leave the folder before it is removed, or the next test would start
        // in a directory that no longer exists.
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        // A test may have taken rights away from the root; without them remove_all could not
        // delete its entries.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    // Writes `text` to `name` in the work folder, byte for byte.
    static void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << name;
    }

    static std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
        // A file that cannot be opened reads as an empty vector, the same as an empty file;
        // BlockExists tells the two apart.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Content of ../Temp/block<index>.bin.
    std::vector<std::uint8_t> Block(int index) const {
        return ReadBytes(TempDir() / ("block" + std::to_string(index) + ".bin"));
    }

    bool BlockExists(int index) const {
        return std::filesystem::exists(TempDir() / ("block" + std::to_string(index) + ".bin"));
    }

    std::filesystem::path TempDir() const { return root_ / "Temp"; }
    std::filesystem::path WorkDir() const { return root_ / "work"; }
    std::filesystem::path Root() const { return root_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};
