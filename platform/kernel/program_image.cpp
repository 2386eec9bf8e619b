#include "program_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vkr::kernel {

namespace {

// Every offset and count of the file is checked against its size before it is read.
class Image {
public:
    Image(const unsigned char* base, size_t size) : base_(base), size_(size) {}
    bool inside(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    template <class T> const T* at(uint64_t offset) const {
        return reinterpret_cast<const T*>(base_ + offset);
    }
    // A NUL-terminated name inside the string section [offset, offset + length).
    std::string name(uint64_t tableOffset, uint64_t tableSize, uint64_t index) const {
        if (index >= tableSize)
            return {};
        const char* p = at<char>(tableOffset + index);
        return std::string(p, strnlen(p, tableSize - index));
    }

private:
    const unsigned char* base_;
    size_t size_;
};

void read(const Image& image, size_t size, ProgramImage& out) {
    if (size < sizeof(Elf64_Ehdr))
        return;
    const auto* eh = image.at<Elf64_Ehdr>(0);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_shentsize != sizeof(Elf64_Shdr) ||
        !image.inside(eh->e_shoff, uint64_t{eh->e_shnum} * sizeof(Elf64_Shdr)))
        return;
    out.elf = true;
    const auto* sections = image.at<Elf64_Shdr>(eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if ((s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) || s.sh_link >= eh->e_shnum ||
            !image.inside(s.sh_offset, s.sh_size))
            continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        if (!image.inside(strings.sh_offset, strings.sh_size))
            continue;
        if (s.sh_type == SHT_DYNSYM && s.sh_entsize == sizeof(Elf64_Sym)) {
            const auto* symbols = image.at<Elf64_Sym>(s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k)
                if (symbols[k].st_shndx == SHN_UNDEF && symbols[k].st_name)
                    out.imports.push_back(image.name(strings.sh_offset, strings.sh_size, symbols[k].st_name));
        } else if (s.sh_type == SHT_DYNAMIC && s.sh_entsize == sizeof(Elf64_Dyn)) {
            const auto* entries = image.at<Elf64_Dyn>(s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Dyn) && entries[k].d_tag != DT_NULL; ++k)
                if (entries[k].d_tag == DT_NEEDED)
                    out.libraries.push_back(
                        image.name(strings.sh_offset, strings.sh_size, entries[k].d_un.d_val));
        }
    }
}

} // namespace

ProgramImage readProgramImage(const char* path) {
    ProgramImage out;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return out;
    const size_t size = static_cast<size_t>(st.st_size);
    read(Image(static_cast<const unsigned char*>(map), size), size, out);
    munmap(map, size);
    return out;
}

} // namespace vkr::kernel
