#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvero {

// File names (raw bytes) kept in one block: a folder of a million songs costs its names' bytes
// and eight more each, not a string apiece, and hands its memory back in two unmaps.
class NameList {
  public:
    NameList() = default;
    NameList(std::initializer_list<std::string_view> names);
    explicit NameList(const std::vector<std::string>& names);
    NameList(const NameList& other);
    NameList(NameList&& other) noexcept;
    NameList& operator=(NameList other) noexcept;
    ~NameList();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view operator[](std::size_t index) const {
        const std::uint64_t entry = entries()[index];
        return {static_cast<const char*>(bytes_.data()) + (entry >> lengthBits),
                static_cast<std::size_t>(entry & maxLength)};
    }
    // Throws std::length_error for a name longer than 65535 bytes.
    void push_back(std::string_view name);
    // A list of the first `count` names.
    NameList first(std::size_t count) const;
    // Sorted with case ignored, as the lists show their names.
    void sortIgnoringCase();
    // In a list so sorted, where `name` is; nullopt when it is not there.
    std::optional<std::size_t> findSorted(std::string_view name) const;
    std::vector<std::string> toVector() const;

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const NameList* list, std::size_t index) : list_(list), index_(index) {}
        std::string_view operator*() const { return (*list_)[index_]; }
        std::string_view operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { return {list_, index_++}; }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { return {list_, index_--}; }
        const_iterator& operator+=(difference_type n) { return index_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return index_ -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

      private:
        const NameList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const NameList& a, const NameList& b);

  private:
    static constexpr unsigned lengthBits = 16;
    static constexpr std::uint64_t maxLength = (std::uint64_t{1} << lengthBits) - 1;

    // Pages of its own, grown by remapping (never copied) and handed back to the system the
    // moment they are freed: a dropped listing leaves nothing behind in the allocator's pools.
    class Block {
      public:
        Block() = default;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block();
        // Room for at least `bytes`, what is held kept. Throws std::bad_alloc.
        void reserve(std::size_t bytes);
        void swap(Block& other) noexcept;
        void* data() const { return data_; }
        std::size_t capacity() const { return capacity_; }

      private:
        void* data_ = nullptr;
        std::size_t capacity_ = 0;
    };
    std::uint64_t* entries() const { return static_cast<std::uint64_t*>(entries_.data()); }

    Block bytes_;
    std::size_t used_ = 0;
    Block entries_; // offset into bytes_ << lengthBits | length
    std::size_t size_ = 0;
};

} // namespace sonvero
