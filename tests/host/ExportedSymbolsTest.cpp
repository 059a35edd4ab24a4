// The built library's exported surface, read from its real dynamic symbol table: the
// ELF file is parsed here, section by section, and every symbol that the library
// defines for others to bind to must be one of the three exports.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Opening at the end makes tellg the file's size, so the buffer is sized before a single read. An
// empty vector stands for a failed open, a short read and an empty file alike; the test stops on
// it.
std::vector<unsigned char> readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
    return bytes;
}

// Copies a T out of `file` at `offset`; false when it does not fit.
template <typename T>
bool load(const std::vector<unsigned char>& file, std::uint64_t offset, T& out) {
    // The first comparison keeps the subtraction from wrapping, where offset + sizeof(T) could
    // overflow on a huge offset from a damaged header. With a 100-byte file and a 64-byte T,
    // offset 36 fits and 37 does not.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

struct DynamicSymbol {
    std::string name;
    unsigned type;
};

// Every defined, non-local symbol of the .dynsym section (64-bit ELF).
std::vector<DynamicSymbol> definedDynamicSymbols(const std::vector<unsigned char>& file) {
    std::vector<DynamicSymbol> result;
    Elf64_Ehdr eh{};
    if (!load(file, 0, eh)) ADD_FAILURE() << "not an ELF file";
    EXPECT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(eh.e_type, ET_DYN);
    // The checks above record failures without leaving the function, so this gathers them: no
    // section header is read unless all of them held.
    if (::testing::Test::HasFailure()) return result;

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!load(file, eh.e_shoff + i * eh.e_shentsize, sections[i])) {
            ADD_FAILURE() << "section header " << i << " beyond the file";
            return result;
        }
    }
    bool found = false;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_type != SHT_DYNSYM) continue;
        found = true;
        // sh_link is the index of the string table that holds this section's names, so it must be
        // in range before it selects a section below.
        if (s.sh_link >= sections.size() || s.sh_entsize != sizeof(Elf64_Sym)) {
            ADD_FAILURE() << "malformed .dynsym";
            return result;
        }
        const Elf64_Shdr& strtab = sections[s.sh_link];
        // Entry 0 of a symbol table is the reserved null symbol, so the walk starts one entry in:
        // with 24-byte entries and a 72-byte section it reads offsets 24 and 48.
        for (std::uint64_t off = s.sh_entsize; off + s.sh_entsize <= s.sh_size; off += s.sh_entsize) {
            Elf64_Sym sym{};
            if (!load(file, s.sh_offset + off, sym)) {
                ADD_FAILURE() << "symbol beyond the file";
                return result;
            }
            if (sym.st_shndx == SHN_UNDEF) continue;           // imported, not ours
            if (ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;  // not bindable from outside
            if (sym.st_name >= strtab.sh_size) {
                ADD_FAILURE() << "symbol name beyond its string table";
                return result;
            }
            const auto* name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + sym.st_name);
            const std::size_t maxLen = static_cast<std::size_t>(strtab.sh_size - sym.st_name);
            // The name ends at its terminator or, lacking one, where the section header says the
            // table ends.
            result.push_back({std::string(name, strnlen(name, maxLen)), static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info))});
        }
    }
    EXPECT_TRUE(found) << "no .dynsym section";
    return result;
}

TEST(ExportedSymbolsTest, OnlyTheThreeExportsAreDefined) {
    const std::vector<unsigned char> file = readWholeFile(TAVORNE_LIBRARY_PATH);
    ASSERT_FALSE(file.empty()) << TAVORNE_LIBRARY_PATH;
    const std::vector<DynamicSymbol> symbols = definedDynamicSymbols(file);
    std::set<std::string> names;
    for (const DynamicSymbol& s : symbols) {
        EXPECT_TRUE(s.name == "TavOpen" || s.name == "TavPeek" || s.name == "TavClose")
            << "unexpected exported symbol: " << s.name;
        // An exported variable would fail here even under one of the three names.
        EXPECT_EQ(s.type, static_cast<unsigned>(STT_FUNC)) << s.name;
        names.insert(s.name);
    }
    // The loop judges only the symbols that are present; this comparison also fails when one of
    // the three is missing.
    EXPECT_EQ(names, (std::set<std::string>{"TavClose", "TavOpen", "TavPeek"}));
}

}  // namespace
