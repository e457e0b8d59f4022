/*
 * Stores many names compactly in two growing memory blocks: one holds the name bytes back to back,
 * the other a 64-bit entry per name that packs its offset and length. Sorting rearranges only the
 * entries, so byte order and list order can differ. findSorted relies on sortIgnoringCase having
 * put the entries in order.
 */
#include "files/name_list.h"

#include "files/names.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace sonvero {

NameList::Block::~Block() {
    if (data_)
        ::munmap(data_, capacity_);
}

// Growth at least doubles the capacity and rounds up to whole pages: with 4096-byte pages, 5000
// bytes give 8192, and asking for 9000 then gives 16384. The mapping may move, so pointers into
// the block don't survive growth.
void NameList::Block::reserve(std::size_t bytes) {
    if (bytes <= capacity_)
        return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = std::max(bytes, capacity_ * 2);
    const std::size_t capacity = (wanted + page - 1) / page * page;
    void* grown = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mremap leaves the old mapping in place, and the members still describe it.
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
}

void NameList::Block::swap(Block& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
}

NameList::NameList(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names)
        push_back(name);
}

NameList::NameList(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        push_back(name);
}

NameList::NameList(const NameList& other) : used_(other.used_), size_(other.size_) {
    if (other.used_ > 0) {
        bytes_.reserve(other.used_);
        std::memcpy(bytes_.data(), other.bytes_.data(), other.used_);
    }
    if (other.size_ > 0) {
        entries_.reserve(other.size_ * sizeof(std::uint64_t));
        std::memcpy(entries_.data(), other.entries_.data(), other.size_ * sizeof(std::uint64_t));
    }
}

NameList::NameList(NameList&& other) noexcept
    : used_(std::exchange(other.used_, 0)), size_(std::exchange(other.size_, 0)) {
    bytes_.swap(other.bytes_);
    entries_.swap(other.entries_);
}

// Taking the argument by value does any copying before the swap, so a failed copy leaves this list
// unchanged; the old blocks go when the parameter is destroyed.
NameList& NameList::operator=(NameList other) noexcept {
    bytes_.swap(other.bytes_);
    entries_.swap(other.entries_);
    std::swap(used_, other.used_);
    std::swap(size_, other.size_);
    return *this;
}

NameList::~NameList() = default;

void NameList::push_back(std::string_view name) {
    if (name.size() > maxLength)
        throw std::length_error("name too long");
    bytes_.reserve(used_ + name.size());
    // Both blocks grow before anything is recorded, so a bad_alloc leaves the list's contents as
    // they were.
    entries_.reserve((size_ + 1) * sizeof(std::uint64_t));
    // Offset in the high bits, length in the low: "ab" then "cde" gives offset 0, length 2, then
    // offset 2, length 3.
    entries()[size_++] = static_cast<std::uint64_t>(used_) << lengthBits | name.size();
    if (!name.empty())
        std::memcpy(static_cast<char*>(bytes_.data()) + used_, name.data(), name.size());
    used_ += name.size();
}

NameList NameList::first(std::size_t count) const {
    NameList list;
    for (std::size_t i = 0; i < std::min(count, size_); ++i)
        list.push_back((*this)[i]);
    return list;
}

void NameList::sortIgnoringCase() {
    const char* bytes = static_cast<const char*>(bytes_.data());
    std::sort(entries(), entries() + size_, [bytes](std::uint64_t a, std::uint64_t b) {
        return lessIgnoringCase({bytes + (a >> lengthBits), a & maxLength},
                                {bytes + (b >> lengthBits), b & maxLength});
    });
}

std::optional<std::size_t> NameList::findSorted(std::string_view name) const {
    const auto found = std::lower_bound(begin(), end(), name, lessIgnoringCase);
    // lower_bound stops at the first name not ordered before the wanted one, which may be a
    // different name, so an exact comparison decides.
    if (found == end() || *found != name)
        return std::nullopt;
    return static_cast<std::size_t>(found - begin());
}

std::vector<std::string> NameList::toVector() const {
    return {begin(), end()};
}

// Compares names in list order, so two lists can be equal with their bytes stored in different
// orders.
bool operator==(const NameList& a, const NameList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace sonvero
