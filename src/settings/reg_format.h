#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvero {

// Registry value types, numbered as in registry exports (hex(N)).
enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    Dword = 4,
};

// One value of the key: its name as spelt in the file, its type, and its data as the registry
// holds it (a string with its terminating zero byte).
struct RegValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};

// The text of a registry export holding the key HKEY_CURRENT_USER\Software\Sonvero. Every line
// is kept, so that writing it back changes only the values set. Pure: bytes in, bytes out.
class RegDocument {
  public:
    // Reads UTF-8, or UTF-16LE after its byte-order mark. Lines that cannot be read are left
    // out and make the document broken; everything else is kept. With a `subkey` ("Songs\ab"),
    // the document's key is that subkey of ours: its section is the one read and written, the
    // others (ours included) are kept as text.
    static RegDocument parse(std::string_view bytes, std::string_view subkey = {});

    bool broken() const { return broken_; }
    bool blank() const { return text_.empty(); }
    bool hasSection() const { return hasSection_; }
    // Value lines read, in any section: a broken file with none gave nothing.
    std::size_t valuesRead() const { return valuesRead_; }

    // The key's value of that name, ASCII case ignored (the last one when named twice).
    const RegValue* find(std::string_view name) const;
    // The key's values, those read in file order, then those new to the file.
    std::vector<RegValue> values() const;

    // Creates or replaces a value of the key, adding its section when missing; an existing
    // name keeps its spelling. False, changing nothing, for a name with a line break.
    [[nodiscard]] bool set(std::string_view name, std::uint32_t type, std::string data);
    // Removes the key's value of that name; false when there is none. A subkey left without
    // values is left out of the text, its section line with it.
    bool remove(std::string_view name);

    // Puts the header line first when it is missing, and the key's section when asked.
    void complete(bool withSection);

    // UTF-8 text: lines read stay as they were, values set are written in their place, and
    // values new to the file follow the last value of the key's first section.
    std::string render() const;

  private:
    // One logical line of the text (a value may continue over several), or -1's plain text.
    struct Entry {
        std::size_t begin = 0;
        std::size_t end = 0;
        int value = -1;
    };
    struct Stored : RegValue {
        bool changed = false;  // written anew instead of copied
        bool shadowed = false; // a later line of the same name wins
    };

    void appendLine(std::string_view line);

    std::string section_ = "[HKEY_CURRENT_USER\\Software\\Sonvero]"; // the key's section line
    bool subkey_ = false;
    // The key's section lines, left out of the text when a subkey has no value left.
    std::vector<std::size_t> sectionEntries_;
    std::string text_; // UTF-8, as read or decoded
    std::vector<Entry> entries_;
    std::vector<Stored> values_;
    std::unordered_map<std::string, std::size_t> index_; // lower-cased name -> value
    std::size_t appendAfter_ = 0;                        // entry that new values follow
    std::size_t valuesRead_ = 0;
    bool hasHeader_ = false;
    bool hasSection_ = false;
    bool broken_ = false;
};

} // namespace sonvero
