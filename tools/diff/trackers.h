// The two trackers of a comparison, fed the bytes of both files in address
// order: ChangeTracker finds the ranges where two byte sequences differ,
// RunTracker the runs of addresses with data in one file only. Each range
// goes to a RangeSink when it closes, hashed with --hash's algorithms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/diff/model.h"
#include "tools/report/hashes.h"

namespace tool {

// One hasher a name, over one range's bytes; the first failure is kept.
struct Hashes {
    std::vector<std::unique_ptr<Hasher>> hashers;
    void Start(const std::vector<std::string>& names, std::string& failure) {
        hashers.clear();
        for (const std::string& name : names) {
            std::string why;
            hashers.push_back(MakeHasher(name, why));
            if (hashers.back() == nullptr && failure.empty()) {
                failure.append(name).append(": ").append(why);
            }
        }
    }
    void Update(const std::uint8_t* data, std::size_t count, const std::vector<std::string>& names,
                std::string& failure) {
        for (std::size_t k = 0; k < hashers.size(); ++k) {
            if (hashers[k] != nullptr && !hashers[k]->Update(data, count)) {
                hashers[k].reset();
                if (failure.empty()) {
                    failure = names[k] + ": the hash could not be computed";
                }
            }
        }
    }
    std::vector<std::string> Finish(const std::vector<std::string>& names, std::string& failure) {
        std::vector<std::string> values;
        for (std::size_t k = 0; k < hashers.size(); ++k) {
            std::string hex;
            std::string why;
            if (hashers[k] != nullptr && !hashers[k]->Finish(hex, why) && failure.empty()) {
                failure = names[k] + ": " + why;
            }
            values.push_back(hex);
        }
        hashers.clear();
        return values;
    }
};

// Ranges of addresses where two byte sequences differ, a range starting and
// ending with a differing byte and holding no run of kEqualRunThatSplits
// equal bytes; a break in the addresses fed ends a range too.
class ChangeTracker {
public:
    ChangeTracker(RangeKind kind, const std::vector<std::string>& names, std::string& failure,
                  RangeSink& sink)
        : kind_(kind), names_(names), failure_(failure), sink_(sink) {}

    void Feed(std::uint64_t address, const std::uint8_t* a, const std::uint8_t* b,
              std::size_t count) {
        if (open_ && address != next_) {
            Close();
        }
        next_ = address + count;
        std::size_t k = 0;
        while (k < count) {
            if (!open_) {
                if (std::memcmp(a + k, b + k, count - k) == 0) {
                    return;
                }
                while (a[k] == b[k]) {
                    ++k;
                }
                Open(address + k, a[k], b[k]);
            }
            std::size_t j = k;
            std::size_t lastDiff = count;  // none in this stretch
            while (j < count) {
                if (a[j] != b[j]) {
                    lastDiff = j;
                    ++range_.differing;
                    pending_.clear();
                } else {
                    pending_.push_back(a[j]);
                    if (pending_.size() >= kEqualRunThatSplits) {
                        ++j;
                        break;
                    }
                }
                ++j;
            }
            if (lastDiff != count) {
                // The equal bytes before this stretch's first difference were
                // held back; they belong to the range now.
                HashBoth(held_.data(), held_.data(), held_.size());
                HashBoth(a + k, b + k, lastDiff + 1 - k);
                range_.last = address + lastDiff;
                held_ = pending_;
            } else {
                held_.insert(held_.end(), a + k, a + j);
            }
            if (pending_.size() >= kEqualRunThatSplits) {
                Close();
            }
            k = j;
        }
    }

    void Close() {
        if (!open_) {
            return;
        }
        open_ = false;
        if (!names_.empty()) {
            range_.hashA = hashA_.Finish(names_, failure_);
            range_.hashB = hashB_.Finish(names_, failure_);
        }
        pending_.clear();
        held_.clear();
        sink_.Range(kind_, range_);
    }

private:
    void Open(std::uint64_t address, std::uint8_t a, std::uint8_t b) {
        open_ = true;
        range_ = DiffRange{};
        range_.start = address;
        range_.last = address;
        range_.a = a;
        range_.b = b;
        pending_.clear();
        held_.clear();
        if (!names_.empty()) {
            hashA_.Start(names_, failure_);
            hashB_.Start(names_, failure_);
        }
    }

    void HashBoth(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
        if (!names_.empty() && count > 0) {
            hashA_.Update(a, count, names_, failure_);
            hashB_.Update(b, count, names_, failure_);
        }
    }

    RangeKind kind_;
    const std::vector<std::string>& names_;
    std::string& failure_;
    RangeSink& sink_;
    bool open_ = false;
    std::uint64_t next_ = 0;
    DiffRange range_;
    // The equal bytes since the last differing one (`pending_`, counted
    // within the current stretch) and those of them not yet hashed (`held_`).
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> held_;
    Hashes hashA_;
    Hashes hashB_;
};

// Maximal runs of addresses with data in one file only.
class RunTracker {
public:
    RunTracker(RangeKind kind, const std::vector<std::string>& names, std::string& failure,
               RangeSink& sink)
        : kind_(kind), names_(names), failure_(failure), sink_(sink) {}

    void Feed(std::uint64_t address, const std::uint8_t* data, std::size_t count) {
        if (open_ && address != next_) {
            Close();
        }
        if (!open_) {
            open_ = true;
            range_ = DiffRange{};
            range_.start = address;
            if (!names_.empty()) {
                hashes_.Start(names_, failure_);
            }
        }
        if (!names_.empty()) {
            hashes_.Update(data, count, names_, failure_);
        }
        next_ = address + count;
        range_.last = next_ - 1;
    }

    // For a run without hashes the bytes need not be read.
    bool NeedsBytes() const { return !names_.empty(); }

    void Close() {
        if (!open_) {
            return;
        }
        open_ = false;
        if (!names_.empty()) {
            (kind_ == RangeKind::kOnlyA ? range_.hashA : range_.hashB) =
                hashes_.Finish(names_, failure_);
        }
        sink_.Range(kind_, range_);
    }

private:
    RangeKind kind_;
    const std::vector<std::string>& names_;
    std::string& failure_;
    RangeSink& sink_;
    bool open_ = false;
    std::uint64_t next_ = 0;
    DiffRange range_;
    Hashes hashes_;
};

}  // namespace tool
