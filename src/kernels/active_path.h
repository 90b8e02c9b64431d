// The table of functions in use and the path it belongs to, switched as one
// unit. Constant-initialised to the portable table, so that code running in
// another static initialiser before the selection still finds a valid one.
#pragma once

#include <atomic>

namespace sheen {

template <class Table, class Path>
class ActivePath {
public:
    constexpr ActivePath(const Table* table, Path path)
        : table_(table), path_(static_cast<int>(path)) {}

    const Table& table() const { return *table_.load(std::memory_order_relaxed); }
    Path path() const { return static_cast<Path>(path_.load(std::memory_order_relaxed)); }

    // Tests and benchmarks only: not while another thread is processing.
    void Switch(const Table* table, Path path) {
        table_.store(table, std::memory_order_relaxed);
        path_.store(static_cast<int>(path), std::memory_order_relaxed);
    }

private:
    std::atomic<const Table*> table_;
    std::atomic<int> path_;
};

}  // namespace sheen
